import { pageFrameWork, type FrameWork } from "./frame-work";

/** Characters put in place in one piece: some 30–90 ms of layout for the costliest text (runs without spaces, combining marks). */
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
   * Appends `nodes` to `element`, and fills `longTexts` (texts in those nodes holding long runs,
   * emptied here) a piece at a time, in order; ends any earlier reveal.
   */
  reveal(element: Element, nodes: readonly Node[], longTexts: readonly Text[]): void;
  /** Ends the reveal where it stands. */
  stop(): void;
}

type Step = { node: Node; into: Element } | { text: Text; rest: string };

/**
 * A long message's content goes into the page a budget of characters at a time, in order, a piece
 * in each frame the page's frame budget gives it: laid out whole, the blocks of 100 KB of text held
 * the page for a third of a second or more when it came into view. The engine measures a run of
 * characters without a space one character at a time, whatever may break it, so the texts holding
 * such runs (`breakLongRuns` finds them) go in by pieces of characters too.
 */
export function createContentReveal({ beforeGrowing = () => undefined, budget = PIECE_CHARACTERS, work = pageFrameWork() }: ContentRevealOptions = {}): ContentReveal {
  let steps: Step[] = [];
  const key = {};

  // Puts in up to `budget` characters of the steps left, in order; at least one whole node.
  function putInPlace(): void {
    let allowance = budget;
    while (allowance > 0 && steps.length > 0) {
      const step = steps[0]!;
      if ("node" in step) {
        const size = step.node.textContent?.length ?? 0;
        if (size > allowance && allowance < budget) return;
        step.into.append(step.node);
        allowance -= size;
        steps.shift();
        continue;
      }
      const piece = step.rest.slice(0, allowance);
      step.text.appendData(piece);
      step.rest = step.rest.slice(piece.length);
      allowance -= piece.length;
      if (step.rest === "") steps.shift();
    }
  }

  function stop(): void {
    work.cancel(key);
    steps = [];
  }

  function reveal(element: Element, nodes: readonly Node[], longTexts: readonly Text[]): void {
    stop();
    const added = new Set(nodes);
    const fillsOf = new Map<Node, Step[]>();
    for (const text of longTexts) {
      let top: Node | null = text;
      while (top !== null && !added.has(top)) top = top.parentNode;
      // A text of a block kept as it was is in place already.
      if (top === null) continue;
      fillsOf.set(top, [...(fillsOf.get(top) ?? []), { text, rest: text.data }]);
      text.data = "";
    }
    for (const node of nodes) steps.push({ node, into: element }, ...(fillsOf.get(node) ?? []));
    putInPlace();
    if (steps.length === 0) return;
    work.schedule(key, element, () => {
      beforeGrowing();
      putInPlace();
      return steps.length > 0;
    });
  }

  return { reveal, stop };
}
