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
  /** Called before the view is looked at ahead of a change: lets the follower of the end see the reader's scroll first. */
  beforeChange?: () => void;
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
  /**
   * Called right before a message changes its content itself (its formatted text arriving): the view
   * is looked at while it still stands as the reader left it, since the change may pull it to the end.
   * Once for the changes made together; `laidOut` when the page was laid out since (between two jobs
   * of the frame work), as that may have moved the view: a message that shrank pulled it to the end.
   */
  notePlace(laidOut?: boolean): void;
  /**
   * Keeps the message holding `element` at least as tall as it was last measured (or as its
   * placeholder) while its content goes in by pieces; answers the release.
   */
  holdHeight(element: Element): () => void;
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
 * A message drawn above the view rarely has the height its placeholder guessed, and a block that opens
 * there rarely has the height it stood in at; the view is moved with the message at its top, so what
 * the reader looks at stays where it is.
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
    // Looked at while the view is whole, before messages are drawn or put back to stand-ins.
    keepPlace();
    for (const entry of entries) {
      const id = (entry.target as HTMLElement).dataset.messageId;
      if (id === undefined) continue;
      if (entry.isIntersecting) near.add(id);
      else near.delete(id);
    }
  }

  function onComingNear(entries: IntersectionObserverEntry[]): void {
    // Looked at while the view is whole, before blocks open or stand in for their messages.
    keepPlace();
    for (const entry of entries) {
      if (!blocks.has(entry.target)) {
        if (entry.isIntersecting) preparers.get(entry.target)?.();
      } else if (entry.isIntersecting) farBlocks.delete(entry.target);
      else farBlocks.add(entry.target);
    }
  }

  /**
   * The message (or the block standing in for messages) at the top of the view when the view was last
   * looked at, where it stood then from the view's top, and how the view stood then.
   */
  let anchor: { element: Element; offset: number; scrollTop: number; scrollHeight: number } | undefined;

  // Block flow: the blocks, and the wrappers inside a shown block, stand in order from top to bottom.
  function firstReaching(elements: ArrayLike<Element>, viewTop: number): Element | undefined {
    let low = 0;
    let high = elements.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (elements[middle]!.getBoundingClientRect().bottom > viewTop) high = middle;
      else low = middle + 1;
    }
    return elements[low];
  }

  let orderedBlocks: Element[] | undefined;

  function inColumnOrder(): Element[] {
    orderedBlocks ??= [...blocks].sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
    return orderedBlocks;
  }

  function anchorAt(viewTop: number): Element | undefined {
    const block = firstReaching(inColumnOrder(), viewTop);
    if (block === undefined) return undefined;
    const wrappers = block.querySelectorAll("[data-message-id]");
    // A block that stands in for its messages hides them.
    if (wrappers.length === 0 || wrappers[0]!.getClientRects().length === 0) return block;
    return firstReaching(wrappers, viewTop) ?? block;
  }

  /**
   * Keeps what the reader looks at where the reader's own scrolling put it. WebKitGTK does no scroll
   * anchoring: a message drawn, measured again or put back above the view, or a block that opens or
   * closes there, would push the content under the view. The view is moved by the distance the
   * element at its top was pushed since it was last looked at, beyond what the view was scrolled.
   *
   * A message at the top is taken again only once the view has scrolled. Looked at in the middle of
   * a change (messages just drawn in place of their stand-ins, their texts going in one after the
   * other), the top of the view may be held for a moment by the message after one that is about to
   * grow back; kept by that one, the view would be pushed away by all it grows. A block standing in
   * for its messages is looked into each time: once it shows them, the one at the top is kept.
   */
  function keepPlace(): void {
    const root = options.root.value;
    if (root === null) return;
    const viewTop = root.getBoundingClientRect().top;
    const atEnd = root.scrollHeight - root.clientHeight - root.scrollTop <= 1;
    const pinned = anchor !== undefined && anchor.element.isConnected && anchor.element.getClientRects().length > 0 ? anchor : undefined;
    const scrolled = pinned === undefined ? 0 : root.scrollTop - pinned.scrollTop;
    // While the end is followed the view is kept there, not here: a correction of ours would look to
    // the follower like the reader scrolling away. The follower first sees any scroll of the reader's.
    options.beforeChange?.();
    const keptAtEnd = options.followsEnd?.() === true;
    if (pinned !== undefined && !moving.isHeld() && !keptAtEnd) {
      // Content that shrank below pulls the view up to the new end by itself; that is no scroll of the reader's.
      const pulledToEnd = atEnd && root.scrollHeight < pinned.scrollHeight && scrolled < 0;
      const pushed = pinned.element.getBoundingClientRect().top - viewTop - (pinned.offset - (pulledToEnd ? 0 : scrolled));
      if (Math.abs(pushed) >= 0.5) root.scrollTop += pushed;
    }
    const element = pinned !== undefined && scrolled === 0 && !blocks.has(pinned.element) ? pinned.element : anchorAt(viewTop);
    anchor =
      element === undefined
        ? undefined
        : {
            element,
            offset: element.getBoundingClientRect().top - viewTop,
            scrollTop: root.scrollTop,
            scrollHeight: root.scrollHeight,
          };
  }

  let notedBeforeChange = false;

  function keepPlaceAfterLayout(): void {
    notedBeforeChange = false;
    keepPlace();
  }

  function onResize(entries: ResizeObserverEntry[]): void {
    for (const entry of entries) {
      const id = (entry.target as HTMLElement).dataset.messageId;
      if (id === undefined) continue;
      const height = entry.borderBoxSize?.[0]?.blockSize ?? entry.contentRect.height;
      // A wrapper hidden while its block stands in for it has no height of its own.
      if (height !== 0) heights.set(id, height);
    }
    keepPlaceAfterLayout();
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
    for (const block of blocks) {
      aheadObserver.observe(block);
      resizes?.observe(block);
    }
    options.root.value?.addEventListener("scroll", keepPlaceAfterLayout, { passive: true });
  });
  onBeforeUnmount(() => {
    options.root.value?.removeEventListener("scroll", keepPlaceAfterLayout);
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
      orderedBlocks = undefined;
      if (present) {
        blocks.add(element);
        aheadObserver?.observe(element);
        resizes?.observe(element);
      } else {
        blocks.delete(element);
        farBlocks.delete(element);
        aheadObserver?.unobserve(element);
        resizes?.unobserve(element);
      }
    },
    isFar: (element) => farBlocks.has(element),
    placeholderHeight: (id) => heights.get(id) ?? estimate,
    reveal: (id) => void near.add(id),
    letMove: moving.hold,
    notePlace(laidOut = false) {
      // Once until the next layout, or the end of the task: a look forces a layout, and the messages
      // drawn together change one by one; a message held at its height while its content goes in
      // may change in frame after frame with no layout seen between.
      if (notedBeforeChange && !laidOut) return;
      notedBeforeChange = true;
      queueMicrotask(() => (notedBeforeChange = false));
      keepPlace();
    },
    holdHeight(element) {
      const wrapper = element.closest<HTMLElement>("[data-message-id]");
      const id = wrapper?.dataset.messageId;
      if (wrapper === null || id === undefined) return () => undefined;
      wrapper.style.minHeight = `${heights.get(id) ?? estimate}px`;
      return () => {
        wrapper.style.minHeight = "";
      };
    },
  };
}
