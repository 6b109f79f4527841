import { useEventListener } from "@vueuse/core";
import { onScopeDispose, type ShallowRef } from "vue";
import { canHoldFocus, focusIsNowhere } from "../components/focus-return";

export interface FocusKeeperOptions {
  /** The part of the page whose focus is kept in it. */
  container: Readonly<ShallowRef<HTMLElement | null>>;
  /** Gives the focus to what takes it in the container once the control holding it went. */
  takeFocus(): void;
}

/**
 * Catches the focus when the control holding it inside `container` goes away. Left to the webview it
 * falls to the page body, where no key scrolls anything and the next Tab starts over from the side
 * bar. A control that is removed loses the focus without any event; one hidden or disabled loses it
 * with a blur to nothing.
 */
export function useFocusKeeper({ container, takeFocus }: FocusKeeperOptions): void {
  // Watched only while a control inside holds the focus: a streaming reply changes the container in every frame.
  const removals = new MutationObserver(() => {
    if (!focusIsNowhere()) return;
    removals.disconnect();
    takeFocus();
  });

  useEventListener(container, "focusin", (event: FocusEvent) => {
    const root = container.value;
    if (root === null || event.target === root) removals.disconnect();
    else removals.observe(root, { childList: true, subtree: true });
  });

  useEventListener(container, "focusout", (event: FocusEvent) => {
    removals.disconnect();
    const left = event.target;
    // A click beside the page's controls, or another window taking the focus, leaves the control as it was.
    if (event.relatedTarget !== null || !(left instanceof Element)) return;
    queueMicrotask(() => {
      if (focusIsNowhere() && !canHoldFocus(left)) takeFocus();
    });
  });

  onScopeDispose(() => removals.disconnect());
}
