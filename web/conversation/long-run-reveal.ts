/** Characters of long runs the engine lays out in one frame: about 30–60 ms of layout. */
export const LONG_RUN_FRAME_BUDGET = 10_000;

export interface LongRunRevealOptions {
  /** Called just before each later piece goes in, as the message's height is about to change. */
  beforeGrowing?: () => void;
  budget?: number;
  requestFrame?: (callback: () => void) => number;
  cancelFrame?: (handle: number) => void;
}

export interface LongRunReveal {
  /** Puts the texts, each holding a long run, in place a frame's budget at a time; ends any earlier reveal. */
  reveal(texts: readonly Text[]): void;
  /** Ends the reveal where it stands. */
  stop(): void;
}

interface PendingText {
  node: Text;
  rest: string;
}

/**
 * The engine measures a run of characters without a space one character at a time, whatever may
 * break it: a message holding 100 KB of such text held the page for a third of a second or more
 * when it came into view. The texts holding such runs (`breakLongRuns` finds them) go in a budget of
 * characters a frame, in order, the way the formatting worker's budget bounds parsing.
 */
export function createLongRunReveal({
  beforeGrowing = () => undefined,
  budget = LONG_RUN_FRAME_BUDGET,
  requestFrame = (callback) => requestAnimationFrame(callback),
  cancelFrame = (handle) => cancelAnimationFrame(handle),
}: LongRunRevealOptions = {}): LongRunReveal {
  let pending: PendingText[] = [];
  let frame: number | undefined;

  // Appends up to `allowance` characters of the pending texts, in order.
  function putInPlace(allowance: number): void {
    while (allowance > 0 && pending.length > 0) {
      const first = pending[0]!;
      const piece = first.rest.slice(0, allowance);
      first.node.appendData(piece);
      first.rest = first.rest.slice(piece.length);
      allowance -= piece.length;
      if (first.rest === "") pending.shift();
    }
  }

  function scheduleNext(): void {
    if (pending.length === 0) return;
    frame = requestFrame(() => {
      frame = undefined;
      beforeGrowing();
      putInPlace(budget);
      scheduleNext();
    });
  }

  function stop(): void {
    if (frame !== undefined) cancelFrame(frame);
    frame = undefined;
    pending = [];
  }

  function reveal(texts: readonly Text[]): void {
    stop();
    for (const node of texts) {
      pending.push({ node, rest: node.data });
      node.data = "";
    }
    putInPlace(budget);
    scheduleNext();
  }

  return { reveal, stop };
}
