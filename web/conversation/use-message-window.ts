import { onBeforeUnmount, onMounted, reactive, type InjectionKey, type ShallowRef } from "vue";
import { createHolds } from "./holds";

export interface MessageWindowOptions {
  /** The scrolling element the messages sit in. */
  root: Readonly<ShallowRef<HTMLElement | null>>;
  /** How far outside the visible part a message is still drawn, in pixels. */
  margin?: number;
  /** How far outside the drawn band a message is made ready to draw (its text formatted), in pixels. */
  aheadMargin?: number;
  /** Height of a message that was never drawn, in pixels. */
  estimate?: number;
  /** Whether the view follows the end of the chat: then that keeps it in place, not this window. */
  followsEnd?: () => boolean;
  observerClass?: typeof IntersectionObserver;
  resizeObserverClass?: typeof ResizeObserver;
}

/** What each message's place in a chat page asks of the window it is shown through. */
export interface MessageWindow {
  /**
   * Called once by each message's wrapper when it is mounted, with what makes the message ready to
   * draw when it comes near; and with `false` when it goes (from the chat, or to another place in it).
   */
  track(element: HTMLElement, present?: boolean, prepare?: () => void): void;
  isNear(id: string): boolean;
  /** Called by each block of the column when it is mounted, and with `false` when it goes. */
  trackBlock(element: HTMLElement, present: boolean): void;
  /** Whether a block lies beyond the band its messages are made ready in. */
  isFar(element: HTMLElement): boolean;
  /** The height a message that is not drawn takes: what it last measured when drawn. */
  placeholderHeight(id: string): number;
  /** Draws a message now, wherever it is: the page is about to take the reader there. */
  reveal(id: string): void;
  /**
   * Lets the view move freely while the page scrolls it somewhere itself (moving it to keep the
   * content still would stop that scroll); answers the release.
   */
  letMove(): () => void;
}

/** Messages at the end of a chat drawn wherever the view is: it opens there, and replies stream there. */
export const KEPT_AT_END = 20;

export const messageWindowKey: InjectionKey<MessageWindow> = Symbol("messageWindow");

/**
 * Draws a long chat's messages only while they are near the view, and puts the others back to
 * placeholders of the height they had, so that scrolling through thousands of messages keeps only a
 * screenful or two of them alive. Each message keeps its wrapper (and its identifier attribute) all
 * the time, so lookups by it always succeed.
 *
 * A message drawn above the view rarely has the height its placeholder guessed; the view is moved
 * by the difference, so what the reader looks at stays where it is.
 */
export function useMessageWindow(options: MessageWindowOptions): MessageWindow {
  const margin = options.margin ?? 1200;
  const aheadMargin = options.aheadMargin ?? 3 * margin;
  const estimate = options.estimate ?? 128;
  const Observer = options.observerClass ?? globalThis.IntersectionObserver;
  const Resize = options.resizeObserverClass ?? globalThis.ResizeObserver;
  const near = reactive(new Set<string>());
  const heights = new Map<string, number>();
  const waiting = new Set<HTMLElement>();
  const preparers = new Map<Element, () => void>();
  const blocks = new Set<Element>();
  const farBlocks = reactive(new Set<Element>());
  let observer: IntersectionObserver | undefined;
  let aheadObserver: IntersectionObserver | undefined;
  let resizes: ResizeObserver | undefined;
  const moving = createHolds();

  function onIntersection(entries: IntersectionObserverEntry[]): void {
    for (const entry of entries) {
      const id = (entry.target as HTMLElement).dataset.messageId;
      if (id === undefined) continue;
      if (entry.isIntersecting) near.add(id);
      else near.delete(id);
    }
  }

  function onComingNear(entries: IntersectionObserverEntry[]): void {
    for (const entry of entries) {
      if (!blocks.has(entry.target)) {
        if (entry.isIntersecting) preparers.get(entry.target)?.();
      } else if (entry.isIntersecting) farBlocks.delete(entry.target);
      else farBlocks.add(entry.target);
    }
  }

  function onResize(entries: ResizeObserverEntry[]): void {
    const root = options.root.value;
    let shift = 0;
    let viewTop: number | undefined;
    for (const entry of entries) {
      const id = (entry.target as HTMLElement).dataset.messageId;
      if (id === undefined) continue;
      const height = entry.borderBoxSize?.[0]?.blockSize ?? entry.contentRect.height;
      // A wrapper hidden while its block stands in for it has no height of its own.
      if (height === 0) continue;
      const before = heights.get(id);
      heights.set(id, height);
      if (before === undefined || before === height || root === null || moving.isHeld() || options.followsEnd?.() === true) continue;
      viewTop ??= root.getBoundingClientRect().top;
      if (entry.target.getBoundingClientRect().bottom <= viewTop) shift += height - before;
    }
    if (shift !== 0 && root !== null) root.scrollTop += shift;
  }

  function observe(element: HTMLElement): void {
    observer!.observe(element);
    if (preparers.has(element)) aheadObserver!.observe(element);
    resizes?.observe(element);
  }

  onMounted(() => {
    if (Observer === undefined) return;
    observer = new Observer(onIntersection, { root: options.root.value, rootMargin: `${margin}px 0px` });
    aheadObserver = new Observer(onComingNear, { root: options.root.value, rootMargin: `${aheadMargin}px 0px` });
    if (Resize !== undefined) resizes = new Resize(onResize);
    for (const element of waiting) observe(element);
    waiting.clear();
    for (const block of blocks) aheadObserver.observe(block);
  });
  onBeforeUnmount(() => {
    observer?.disconnect();
    aheadObserver?.disconnect();
    resizes?.disconnect();
  });

  return {
    track(element, present = true, prepare) {
      if (!present) {
        waiting.delete(element);
        preparers.delete(element);
        observer?.unobserve(element);
        aheadObserver?.unobserve(element);
        resizes?.unobserve(element);
        // What is known of the message stays: its wrapper may only be moving to another block of
        // the column, and is then drawn at once as it was, at the height it had.
        return;
      }
      if (prepare !== undefined) preparers.set(element, prepare);
      if (observer === undefined) waiting.add(element);
      else observe(element);
    },
    // Without observers (a DOM that has no layout) every message is drawn.
    isNear: (id) => Observer === undefined || near.has(id),
    trackBlock(element, present) {
      if (present) {
        blocks.add(element);
        aheadObserver?.observe(element);
      } else {
        blocks.delete(element);
        farBlocks.delete(element);
        aheadObserver?.unobserve(element);
      }
    },
    isFar: (element) => farBlocks.has(element),
    placeholderHeight: (id) => heights.get(id) ?? estimate,
    reveal: (id) => void near.add(id),
    letMove: moving.hold,
  };
}
