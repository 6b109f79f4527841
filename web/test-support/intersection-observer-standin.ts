// A test DOM has no layout, so nothing is ever in view by itself; tests say what comes into view.
const observed = new Map<Element, IntersectionObserverCallback>();

class IntersectionObserverStandin {
  constructor(private readonly callback: IntersectionObserverCallback) {}
  observe(element: Element): void {
    observed.set(element, this.callback);
  }
  unobserve(element: Element): void {
    observed.delete(element);
  }
  disconnect(): void {
    for (const [element, callback] of observed) if (callback === this.callback) observed.delete(element);
  }
}

/** Replaces the DOM's observer for the rest of the test file. */
export function useIntersectionObserverStandin(): void {
  globalThis.IntersectionObserver = IntersectionObserverStandin as unknown as typeof IntersectionObserver;
}

/** Tells the observer of `element`, if any, that it came into view (or, with `false`, went out of it). */
export function scrollIntoView(element: Element, isIntersecting = true): void {
  observed.get(element)?.([{ target: element, isIntersecting } as IntersectionObserverEntry], {} as IntersectionObserver);
}
