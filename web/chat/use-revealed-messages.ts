import { onBeforeUnmount, onMounted, reactive, type Ref } from "vue";

export interface RevealedMessagesOptions {
  /** The scrolling element the messages sit in. */
  root: Ref<HTMLElement | null>;
  /** How far outside the visible part a message is still drawn, in pixels. */
  margin?: number;
  /** Messages at the end of the chat that are always drawn: the view opens there. */
  alwaysAtEnd?: number;
  observerClass?: typeof IntersectionObserver;
}

/**
 * Draws a long chat's messages only once they come near the view, so that opening a chat of
 * thousands of messages renders the few at its end; a message drawn once stays drawn. Each message
 * keeps its wrapper (and its identifier attribute) from the start, so lookups by it always succeed.
 */
export function useRevealedMessages(options: RevealedMessagesOptions) {
  const margin = options.margin ?? 2000;
  const alwaysAtEnd = options.alwaysAtEnd ?? 30;
  const Observer = options.observerClass ?? IntersectionObserver;
  const revealed = reactive(new Set<string>());
  const waiting = new Set<Element>();
  let observer: IntersectionObserver | undefined;

  onMounted(() => {
    observer = new Observer(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          const id = (entry.target as HTMLElement).dataset.messageId;
          if (id !== undefined) revealed.add(id);
          observer?.unobserve(entry.target);
        }
      },
      { root: options.root.value, rootMargin: `${margin}px 0px` },
    );
    for (const element of waiting) observer.observe(element);
    waiting.clear();
  });
  onBeforeUnmount(() => observer?.disconnect());

  /** Template ref of each message wrapper. */
  function track(element: unknown): void {
    if (!(element instanceof Element)) return;
    if (observer === undefined) waiting.add(element);
    else observer.observe(element);
  }

  function isRevealed(id: string, index: number, count: number): boolean {
    return index >= count - alwaysAtEnd || revealed.has(id);
  }

  /** Draws a message now, wherever it is: the page is about to take the reader there. */
  function reveal(id: string): void {
    revealed.add(id);
  }

  return { track, isRevealed, reveal };
}
