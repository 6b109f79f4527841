import { pageFrameWork, type FrameWork } from "./frame-work";

/** Characters of long runs put in place in one piece: some 30–90 ms of layout for the costliest (combining marks). */
export const PIECE_CHARACTERS = 5_000;

export interface ContentRevealOptions {
  /** Called just before each later piece goes in, as the message's height is about to change. */
  beforeGrowing?: () => void;
  budget?: number;
  /** The frames the later pieces go in, shared with the other messages of the page. */
  work?: FrameWork;
}

export interface ContentReveal {
  /**
   * Appends `nodes` to `element`, and fills `longTexts` (those of the texts in those nodes holding
   * long runs, emptied here) a piece at a time, in order; ends any earlier reveal.
   */
  reveal(element: Element, nodes: readonly Node[], longTexts: readonly Text[]): void;
  /** Ends the reveal where it stands. */
  stop(): void;
}

interface PendingText {
  text: Text;
  rest: string;
}

/**
 * The engine measures a run of characters without a space one character at a time, whatever may
 * break it: a message holding 100 KB of such text held the page for a third of a second or more
 * when it came into view. The texts holding such runs (`breakLongRuns` finds them) go in a budget of
 * characters at a time, in order, a piece in each frame the page's frame budget gives them; the
 * rest of the content goes in whole, so that the message keeps the shape the reader's place is
 * kept by.
 */
export function createContentReveal({ beforeGrowing = () => undefined, budget = PIECE_CHARACTERS, work = pageFrameWork() }: ContentRevealOptions = {}): ContentReveal {
  let pending: PendingText[] = [];
  const key = {};

  // Appends up to `budget` characters of the pending texts, in order.
  function putInPlace(): void {
    let allowance = budget;
    while (allowance > 0 && pending.length > 0) {
      const first = pending[0]!;
      const piece = first.rest.slice(0, allowance);
      first.text.appendData(piece);
      first.rest = first.rest.slice(piece.length);
      allowance -= piece.length;
      if (first.rest === "") pending.shift();
    }
  }

  function stop(): void {
    work.cancel(key);
    pending = [];
  }

  function reveal(element: Element, nodes: readonly Node[], longTexts: readonly Text[]): void {
    stop();
    const added = new Set(nodes);
    for (const text of longTexts) {
      let top: Node | null = text;
      while (top !== null && !added.has(top)) top = top.parentNode;
      // A text of a block kept as it was is in place already.
      if (top === null) continue;
      pending.push({ text, rest: text.data });
      text.data = "";
    }
    element.append(...nodes);
    putInPlace();
    if (pending.length === 0) return;
    work.schedule(key, element, () => {
      beforeGrowing();
      putInPlace();
      return pending.length > 0;
    });
  }

  return { reveal, stop };
}
