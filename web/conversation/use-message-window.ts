import { onBeforeUnmount, onMounted, reactive, shallowRef, type InjectionKey, type ShallowRef } from "vue";
import { createHeightEstimate } from "./height-estimate";
import { createHolds } from "./holds";

export interface MessageWindowOptions {
  /** The scrolling element the messages sit in. */
  root: Readonly<ShallowRef<HTMLElement | null>>;
  /** How far outside the visible part a message is still drawn, in pixels. */
  margin?: number;
  /** How far outside the drawn band a message is made ready to draw (its text formatted), in pixels. */
  aheadMargin?: number;
  /** Height of a message that was never drawn, in pixels, until some were. */
  estimate?: number;
  /** Whether the view follows the end of the chat: then that keeps it in place, not this window. */
  followsEnd?: () => boolean;
  observerClass?: typeof IntersectionObserver;
  resizeObserverClass?: typeof ResizeObserver;
}

/** A message's wrapper as the window watches it. */
export interface TrackedMessage {
  /** Makes the message ready to draw (formats its text): it is coming near. */
  prepare(): void;
  text(): string;
  /** Whether the message itself is drawn now, not its placeholder. */
  drawn(): boolean;
}

/** What each message's place in a chat page asks of the window it is shown through. */
export interface MessageWindow {
  /** Called once by each message's wrapper when it is mounted. */
  track(element: HTMLElement, message: TrackedMessage): void;
  /** Called when a message's wrapper goes. */
  untrack(element: HTMLElement): void;
  isNear(id: string): boolean;
  /**
   * The height a message that is not drawn takes: what it last measured when drawn, or else what
   * messages of its length measured.
   */
  placeholderHeight(id: string, text: string): number;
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
 * A message never drawn gets a placeholder as high as drawn messages of its length were, so that
 * drawing it moves the content little, and a scroll covers the chat's real height. What difference
 * is left for a message above the view moves the view, so what the reader looks at stays where it is.
 */
export function useMessageWindow(options: MessageWindowOptions): MessageWindow {
  const margin = options.margin ?? 1200;
  const aheadMargin = options.aheadMargin ?? 3 * margin;
  const estimate = options.estimate ?? 128;
  const Observer = options.observerClass ?? globalThis.IntersectionObserver;
  const Resize = options.resizeObserverClass ?? globalThis.ResizeObserver;
  const near = reactive(new Set<string>());
  // Every wrapper's last size, placeholder or not: what a change moves the content by.
  const sizes = new Map<string, number>();
  // Each message's last height as drawn.
  const heights = new Map<string, number>();
  const guess = createHeightEstimate(estimate);
  // Placeholders of messages never drawn take their guess again when this changes. It changes only
  // while the view follows the end (the chat just opened), where moving the content costs nothing
  // in what the reader sees, and only when the guess moved by a tenth since.
  const guessed = shallowRef(0);
  let guessedAround = estimate;
  const waiting = new Set<HTMLElement>();
  const tracked = new Map<Element, TrackedMessage>();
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
    for (const entry of entries) if (entry.isIntersecting) tracked.get(entry.target)?.prepare();
  }

  function isLastMessage(element: Element): boolean {
    for (let after = element.nextElementSibling; after !== null; after = after.nextElementSibling) {
      if ((after as HTMLElement).dataset.messageId !== undefined) return false;
    }
    return true;
  }

  function learn(element: Element, id: string, height: number): void {
    const message = tracked.get(element);
    if (message === undefined || !message.drawn()) return;
    heights.set(id, height);
    // A reply streams into the last message: its height says nothing about finished ones, and
    // learning from it would have every placeholder take a new guess while it grows.
    if (!isLastMessage(element)) guess.learn(id, message.text(), height);
  }

  function guessAgainWhileFollowing(): void {
    if (options.followsEnd?.() !== true) return;
    const typical = guess.typical();
    if (Math.abs(typical - guessedAround) <= typical / 10) return;
    guessedAround = typical;
    guessed.value += 1;
  }

  function onResize(entries: ResizeObserverEntry[]): void {
    const root = options.root.value;
    let shift = 0;
    let viewTop: number | undefined;
    for (const entry of entries) {
      const id = (entry.target as HTMLElement).dataset.messageId;
      if (id === undefined) continue;
      const height = entry.borderBoxSize?.[0]?.blockSize ?? entry.contentRect.height;
      learn(entry.target, id, height);
      const before = sizes.get(id);
      sizes.set(id, height);
      if (before === undefined || before === height || root === null || moving.isHeld() || options.followsEnd?.() === true) continue;
      viewTop ??= root.getBoundingClientRect().top;
      if (entry.target.getBoundingClientRect().bottom <= viewTop) shift += height - before;
    }
    if (shift !== 0 && root !== null) root.scrollTop += shift;
    guessAgainWhileFollowing();
  }

  function observe(element: HTMLElement): void {
    observer!.observe(element);
    aheadObserver!.observe(element);
    resizes?.observe(element);
  }

  onMounted(() => {
    if (Observer === undefined) return;
    observer = new Observer(onIntersection, { root: options.root.value, rootMargin: `${margin}px 0px` });
    aheadObserver = new Observer(onComingNear, { root: options.root.value, rootMargin: `${aheadMargin}px 0px` });
    if (Resize !== undefined) resizes = new Resize(onResize);
    for (const element of waiting) observe(element);
    waiting.clear();
  });
  onBeforeUnmount(() => {
    observer?.disconnect();
    aheadObserver?.disconnect();
    resizes?.disconnect();
  });

  return {
    track(element, message) {
      tracked.set(element, message);
      if (observer === undefined) waiting.add(element);
      else observe(element);
    },
    untrack(element) {
      waiting.delete(element);
      tracked.delete(element);
      observer?.unobserve(element);
      aheadObserver?.unobserve(element);
      resizes?.unobserve(element);
      const id = element.dataset.messageId;
      if (id !== undefined) {
        near.delete(id);
        sizes.delete(id);
        heights.delete(id);
        guess.forget(id);
      }
    },
    // Without observers (a DOM that has no layout) every message is drawn.
    isNear: (id) => Observer === undefined || near.has(id),
    placeholderHeight(id, text) {
      const height = heights.get(id);
      if (height !== undefined) return height;
      void guessed.value;
      return guess.estimate(text);
    },
    reveal: (id) => void near.add(id),
    letMove: moving.hold,
  };
}
