import { getCurrentScope, onScopeDispose, shallowRef, watch, type ShallowRef } from "vue";

export interface FramedHtmlOptions {
  /** The text to show; it may change many times between two frames while a reply streams. */
  text: () => string;
  format: (text: string) => string;
  requestFrame?: (callback: () => void) => number;
  cancelFrame?: (handle: number) => void;
}

/**
 * The formatted text, brought up to date at most once per frame with the latest text. A streaming
 * reply changes at every part, and formatting the whole text each time would hold back everything
 * else the page does, the saves included.
 */
export function useFramedHtml({
  text,
  format,
  requestFrame = (callback) => requestAnimationFrame(callback),
  cancelFrame = (handle) => cancelAnimationFrame(handle),
}: FramedHtmlOptions): ShallowRef<string> {
  const html = shallowRef(format(text()));
  let pending: number | undefined;
  watch(text, () => {
    pending ??= requestFrame(() => {
      pending = undefined;
      html.value = format(text());
    });
  });
  if (getCurrentScope()) {
    onScopeDispose(() => {
      if (pending !== undefined) cancelFrame(pending);
    });
  }
  return html;
}
