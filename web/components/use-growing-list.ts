import { computed, onBeforeUnmount, ref, watch, type ShallowRef } from "vue";

export interface GrowingListOptions<T> {
  items(): readonly T[];
  /** An element after the last drawn item: when it nears the view, more are drawn. */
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

/**
 * Draws a long list a part at a time: the first items at once, the next ones as the reader
 * scrolls towards the end, so a list of a thousand cards opens as fast as one of a few dozen.
 * A new list (another search or order) starts again from its first part.
 */
export function useGrowingList<T>({ items, sentinel, step = 40, margin = 1000, observerClass }: GrowingListOptions<T>) {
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

  watch(items, () => (count.value = step));
  watch([sentinel, drawn], observeEnd, { flush: "post" });
  onBeforeUnmount(() => observer?.disconnect());

  return { drawn };
}
