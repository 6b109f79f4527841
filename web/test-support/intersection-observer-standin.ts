// A test DOM has no layout, so nothing is ever in view by itself; tests say what comes into view.
const observed = new Map<Element, Set<IntersectionObserverCallback>>();

class IntersectionObserverStandin {
  constructor(private readonly callback: IntersectionObserverCallback) {}
  observe(element: Element): void {
    const callbacks = observed.get(element) ?? new Set();
    callbacks.add(this.callback);
    observed.set(element, callbacks);
  }
  unobserve(element: Element): void {
    observed.get(element)?.delete(this.callback);
  }
  disconnect(): void {
    for (const callbacks of observed.values()) callbacks.delete(this.callback);
  }
}

/** Replaces the DOM's observer for the rest of the test file. */
export function useIntersectionObserverStandin(): void {
  globalThis.IntersectionObserver = IntersectionObserverStandin as unknown as typeof IntersectionObserver;
}

/**
 * Tells every observer of `element` (each watching its own margin around the view) that it came
 * into view, or, with `false`, went out of it.
 */
export function scrollIntoView(element: Element, isIntersecting = true): void {
  for (const callback of observed.get(element) ?? []) {
    callback([{ target: element, isIntersecting } as IntersectionObserverEntry], {} as IntersectionObserver);
  }
}
