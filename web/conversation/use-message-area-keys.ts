import { useEventListener } from "@vueuse/core";
import type { ShallowRef } from "vue";
import { rememberFocus } from "../components/focus-return";
import { isForMessageArea, isPageKey } from "./message-area-keys";
import { useFocusKeeper } from "./use-focus-keeper";

export interface MessageAreaKeysOptions {
  /** The scrolling element the messages sit in; it takes the focus itself. */
  area: Readonly<ShallowRef<HTMLElement | null>>;
  requestFrame?: (callback: () => void) => unknown;
}

/**
 * Keeps the scrolling keys working on a chat page's messages: the webview scrolls what holds the
 * focus, by its own amount. The message area takes the focus when the control holding it inside goes
 * (a deleted message, a closed editor, a hidden swipe button), and when one of its buttons or links
 * is given a scrolling key.
 */
export function useMessageAreaKeys({ area, requestFrame = requestAnimationFrame }: MessageAreaKeysOptions) {
  function takeKeys(): void {
    area.value?.focus({ preventScroll: true });
  }

  useFocusKeeper({ container: area, takeFocus: takeKeys });
  // Before the key's default action, which then scrolls the area.
  useEventListener(area, "keydown", (event: KeyboardEvent) => {
    if (area.value !== null && isForMessageArea(event, area.value)) takeKeys();
  });

  /**
   * The composer's handler for Page Up and Page Down, which scroll the messages: the area holds the
   * focus for the key's default action, and the composer has it back, caret and all, before the next
   * frame is drawn. Answers whether the key was one of them.
   */
  function pageFromComposer(event: KeyboardEvent): boolean {
    if (!isPageKey(event)) return false;
    const composer = rememberFocus();
    takeKeys();
    requestFrame(() => composer.restore());
    return true;
  }

  return { pageFromComposer };
}
