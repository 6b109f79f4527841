import { computed, onBeforeUnmount, ref, watch, type ShallowRef } from "vue";

export interface GrowingListOptions<T> {
  items(): readonly T[];
  /**
   * Names the list the items make up (its search and order): under a new name the list starts
   * again from its first part; a change of the items alone (one archived, copied or deleted) keeps
   * what is drawn and the reader's place.
   */
  listKey(): string;
  /** An element after the last drawn item, whose earlier siblings are the drawn items: when it nears the view, more are drawn. */
  sentinel: Readonly<ShallowRef<HTMLElement | null>>;
  /** Items drawn at first and added each time the end nears the view. */
  step?: number;
  /** How far below the view the end already counts as near, in pixels. */
  margin?: number;
  observerClass?: typeof IntersectionObserver;
}

function scrollingAncestor(element: HTMLElement): HTMLElement | null {
  for (let parent = element.parentElement; parent !== null; parent = parent.parentElement) {
    const overflow = getComputedStyle(parent).overflowY;
    if (overflow === "auto" || overflow === "scroll") return parent;
  }
  return null;
}

interface HeldItem {
  element: Element;
  /** Its distance from the top of the scrolling view. */
  offset: number;
}

/**
 * The drawn items in view, from the first; they are reached through the sentinel, their last sibling.
 * None while the start of the list is in view: a reader there stays there, and sees an item that
 * comes first (a character just imported) come in at the top.
 */
function itemsInView(end: HTMLElement, scroller: HTMLElement): HeldItem[] {
  const view = scroller.getBoundingClientRect();
  const first = end.parentElement?.firstElementChild ?? end;
  if (first !== end && first.getBoundingClientRect().top >= view.top) return [];
  const held: HeldItem[] = [];
  for (const element of end.parentElement?.children ?? []) {
    if (element === end) continue;
    const box = element.getBoundingClientRect();
    if (box.top >= view.bottom) break;
    if (box.bottom > view.top) held.push({ element, offset: box.top - view.top });
  }
  return held;
}

/** Scrolls so that the first held item still drawn stands where it stood. */
function putBack(held: readonly HeldItem[], scroller: HTMLElement): void {
  const kept = held.find(({ element }) => element.isConnected);
  if (kept === undefined) return;
  const offset = kept.element.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
  scroller.scrollTop += offset - kept.offset;
}

/**
 * Draws a long list a part at a time: the first items at once, the next ones as the reader
 * scrolls towards the end, so a list of a thousand cards opens as fast as one of a few dozen.
 * A new list (another search or order) starts again from its first part; the same list changed
 * keeps its drawn part and the reader's place.
 */
export function useGrowingList<T>({ items, listKey, sentinel, step = 40, margin = 1000, observerClass }: GrowingListOptions<T>) {
  const count = ref(step);
  const drawn = computed(() => items().slice(0, count.value));
  const Observer = observerClass ?? globalThis.IntersectionObserver;
  let observer: IntersectionObserver | undefined;

  function grow(entries: IntersectionObserverEntry[]): void {
    if (entries.some((entry) => entry.isIntersecting) && count.value < items().length) count.value += step;
  }

  // Observing again reports the end's state afresh, so a list that still does not reach the view grows on.
  function observeEnd(): void {
    const end = sentinel.value;
    if (end === null || Observer === undefined) return;
    observer ??= new Observer(grow, { root: scrollingAncestor(end), rootMargin: `0px 0px ${margin}px 0px` });
    observer.unobserve(end);
    observer.observe(end);
  }

  let shownKey = listKey();
  let held: HeldItem[] = [];
  const endAndScroller = () => {
    const end = sentinel.value;
    const scroller = end === null ? null : scrollingAncestor(end);
    return end === null || scroller === null ? undefined : { end, scroller };
  };
  // Before the change is drawn: a new list starts again, the same one notes where the reader is.
  watch(
    items,
    () => {
      const key = listKey();
      if (key !== shownKey) {
        shownKey = key;
        count.value = step;
        return;
      }
      const place = endAndScroller();
      if (place !== undefined) held = itemsInView(place.end, place.scroller);
    },
    { flush: "pre" },
  );
  watch(
    items,
    () => {
      const place = endAndScroller();
      if (place !== undefined) putBack(held, place.scroller);
      held = [];
    },
    { flush: "post" },
  );
  watch([sentinel, drawn], observeEnd, { flush: "post" });
  onBeforeUnmount(() => observer?.disconnect());

  return { drawn };
}
