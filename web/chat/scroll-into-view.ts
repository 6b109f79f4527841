/** Frames without motion after which a smooth scroll counts as ended. */
const STILL_FRAMES = 4;
/** Further scrolls after the first, when what was drawn on the way moved the element. */
const MAX_CORRECTIONS = 3;

/** Whether the element needs scrolling to be seen: it is not wholly in view and does not fill the view. */
export function outOfView(box: { top: number; bottom: number }, view: { top: number; bottom: number }): boolean {
  const covers = box.top <= view.top && box.bottom >= view.bottom;
  return !covers && (box.top < view.top || box.bottom > view.bottom);
}

export interface SteadyScrollOptions {
  /** Keeps the area from being moved by anyone else while the motion lasts; answers the release. */
  hold(): () => void;
  frame?: (callback: () => void) => number;
  cancelFrame?: (handle: number) => void;
}

/**
 * Scrolls the element into view with smooth motion and the nearest alignment, and once more after
 * the motion has ended while it is still out of view: messages drawn on the way change the heights
 * above it. Answers a function that stops the motion's upkeep.
 */
export function scrollIntoViewSteadily(element: HTMLElement, area: HTMLElement, options: SteadyScrollOptions): () => void {
  const frame = options.frame ?? requestAnimationFrame;
  const cancelFrame = options.cancelFrame ?? cancelAnimationFrame;
  const needsScroll = () => element.isConnected && outOfView(element.getBoundingClientRect(), area.getBoundingClientRect());
  if (!needsScroll()) return () => undefined;

  const release = options.hold();
  let handle = 0;
  let corrections = 0;
  let still = 0;
  let lastTop = area.scrollTop;
  const scroll = () => element.scrollIntoView({ behavior: "smooth", block: "nearest" });

  function stop(): void {
    cancelFrame(handle);
    release();
  }

  function watchMotion(): void {
    handle = frame(() => {
      if (area.scrollTop !== lastTop) {
        lastTop = area.scrollTop;
        still = 0;
      } else {
        still += 1;
      }
      if (still < STILL_FRAMES) return watchMotion();
      if (corrections >= MAX_CORRECTIONS || !needsScroll()) return stop();
      corrections += 1;
      still = 0;
      scroll();
      watchMotion();
    });
  }

  scroll();
  watchMotion();
  return stop;
}
