import { getCurrentScope, onScopeDispose, shallowRef, watch, type ShallowRef } from "vue";

/** Frames a first formatting may take before the text shows plainly in the meantime. */
const PLAIN_AFTER_FRAMES = 2;

export interface FramedHtmlOptions {
  /** The text to show; it may change many times between two frames while a reply streams. */
  text: () => string;
  /** Formats here and now, or later (away from the page) when it returns a promise. */
  format: (text: string) => string | Promise<string>;
  /** The text shown as written, while its first formatting is still on its way. */
  plain: (text: string) => string;
  requestFrame?: (callback: () => void) => number;
  cancelFrame?: (handle: number) => void;
}

/**
 * The formatted text, brought up to date at most once per frame with the latest text. A streaming
 * reply changes at every part, and formatting the whole text each time would hold back everything
 * else the page does, the saves included. Only one formatting runs at a time; while it does, the
 * last result stays shown, so a message is never blank and a normal one does not flicker.
 */
export function useFramedHtml({
  text,
  format,
  plain,
  requestFrame = (callback) => requestAnimationFrame(callback),
  cancelFrame = (handle) => cancelAnimationFrame(handle),
}: FramedHtmlOptions): ShallowRef<string> {
  const html = shallowRef("");
  let frame: number | undefined;
  let plainFrame: number | undefined;
  let formatting = false;
  let textChanged = false;
  let settled = false;
  let disposed = false;

  function show(value: string): void {
    settled = true;
    html.value = value;
  }

  function render(): void {
    const result = format(text());
    if (typeof result === "string") {
      show(result);
      return;
    }
    formatting = true;
    void result.then((value) => {
      formatting = false;
      if (disposed) return;
      show(value);
      if (textChanged) {
        textChanged = false;
        scheduleRender();
      }
    });
  }

  function scheduleRender(): void {
    frame ??= requestFrame(() => {
      frame = undefined;
      render();
    });
  }

  function showPlainUnlessSettled(framesLeft: number): void {
    plainFrame = requestFrame(() => {
      plainFrame = undefined;
      if (settled || disposed) return;
      if (framesLeft > 1) showPlainUnlessSettled(framesLeft - 1);
      else html.value = plain(text());
    });
  }

  render();
  if (!settled) showPlainUnlessSettled(PLAIN_AFTER_FRAMES);
  watch(text, () => {
    if (formatting) textChanged = true;
    else scheduleRender();
  });
  if (getCurrentScope()) {
    onScopeDispose(() => {
      disposed = true;
      if (frame !== undefined) cancelFrame(frame);
      if (plainFrame !== undefined) cancelFrame(plainFrame);
    });
  }
  return html;
}
