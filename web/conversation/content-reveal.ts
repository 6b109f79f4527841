import { pageFrameWork, type FrameWork } from "./frame-work";
import { hasLongRun } from "./long-words";

/**
 * What putting content in place costs the page, in characters of prose: a character of combining
 * marks, of right-to-left or other scripts, or of a run without a space (laid out a character at a
 * time) costs it tens of times more; an element more still, and a control (a code block's copy
 * button) four times as much as another element.
 */
export const COSTLY_CHARACTER = 16;
export const ELEMENT_COST = 150;
const CONTROL_COST = 600;

/**
 * What the first piece may cost: some 30 ms for the costliest text (2,500 combining marks) or some
 * 250 links, a few milliseconds for prose.
 */
const PIECE_COST = 40_000;

/**
 * Milliseconds a later piece may take, its layout included: each is sized by what the one before
 * took, down to an eighth of the first and up to twice the one before. One that took up to twice as
 * long keeps its size: what a piece takes varies with what the frame laid out before it.
 */
export const PIECE_MS = 15;

const LARGEST_PIECE = 20 * PIECE_COST;

function nextPieceSize(size: number, lastPiece: number, lastRunMs: number, first: number): number {
  const fitted = (lastPiece * PIECE_MS) / Math.max(lastRunMs, 1);
  const next = lastRunMs > 2 * PIECE_MS ? fitted : Math.min(2 * size, Math.max(size, fitted));
  return Math.round(Math.min(LARGEST_PIECE, Math.max(first / 8, next)));
}

/** Characters of printable ASCII and white space: what prose is mostly made of. */
const PLAIN_CHARACTERS = /[\x20-\x7e\t\n\r]+/g;

/** What a character of the text costs, on average. */
function characterCost(data: string): number {
  if (data.length === 0) return 1;
  if (hasLongRun(data)) return COSTLY_CHARACTER;
  const costly = data.replace(PLAIN_CHARACTERS, "").length;
  return (data.length - costly + costly * COSTLY_CHARACTER) / data.length;
}

export interface ContentRevealOptions {
  /** Called just before each later piece goes in, as the message's height is about to change. */
  beforeGrowing?: () => void;
  /** Called once the content of the latest reveal is whole. */
  done?: () => void;
  /** Called when putting a later piece in place failed; the reveal has ended there. */
  failed?: () => void;
  /** What the first piece may cost. */
  budget?: number;
  /** The frames the later pieces go in, shared with the other messages of the page. */
  work?: FrameWork;
}

export interface ContentReveal {
  /**
   * Appends `nodes` to `element` in order, a piece of at most the budget now and the rest a piece in
   * each frame the page's frame budget gives; ends any earlier reveal.
   */
  reveal(element: Element, nodes: readonly Node[]): void;
  /** Ends the reveal where it stands. */
  stop(): void;
}

let graphemes: Intl.Segmenter | undefined;

/**
 * Where a piece of `text` of about `wanted` characters ends: after a space shortly before, or else
 * between two characters as shown, never inside a letter and its marks or a pair of surrogates.
 */
function pieceEnd(text: string, wanted: number): number {
  if (wanted >= text.length) return text.length;
  for (let at = wanted - 1; at >= Math.ceil(wanted * 0.75); at -= 1) {
    if (/\s/.test(text[at]!)) return at + 1;
  }
  graphemes ??= new Intl.Segmenter(undefined, { granularity: "grapheme" });
  const shown = graphemes.segment(text).containing(wanted)!;
  return shown.index > 0 ? shown.index : shown.segment.length;
}

/** A node to append whole (or emptied, its content following), or the text still to append to one. */
type Step = { parent: Node; node: Node; cost: number } | { text: Text; rest: string; perCharacter: number };

function costOf(node: Node): number {
  if (node.nodeType === Node.TEXT_NODE) {
    const data = (node as Text).data;
    return data.length * characterCost(data);
  }
  if (node.nodeType !== Node.ELEMENT_NODE) return 1;
  let cost = node.nodeName === "BUTTON" ? CONTROL_COST : ELEMENT_COST;
  for (let child = node.firstChild; child !== null; child = child.nextSibling) cost += costOf(child);
  return cost;
}

/**
 * The steps that put `nodes` into `parent` in order, none above `budget`: a node that costs more
 * goes in emptied, its children (or its text, a budget at a time) following it.
 */
function plan(parent: Node, nodes: readonly Node[], budget: number, steps: Step[]): void {
  for (const node of nodes) {
    const cost = costOf(node);
    if (cost <= budget) {
      steps.push({ parent, node, cost });
    } else if (node.nodeType === Node.TEXT_NODE) {
      const text = node as Text;
      const rest = text.data;
      text.data = "";
      steps.push({ parent, node, cost: 0 }, { text, rest, perCharacter: cost / rest.length });
    } else {
      const children = Array.from(node.childNodes);
      (node as Element).replaceChildren();
      steps.push({ parent, node, cost: ELEMENT_COST });
      plan(node, children, budget, steps);
    }
  }
}

/**
 * The engine lays out a long run of characters one character at a time, and a block of thousands
 * of elements or a hundred kilobytes of text in one go: messages of such content held the page for
 * a third of a second or more when they came into view, more when several did at once. Content
 * goes in a budget at a time, in order, a piece in each frame the page's frame budget gives it;
 * whatever costs more than a piece goes in emptied, its content following piece by piece.
 */
export function createContentReveal({
  beforeGrowing = () => undefined,
  done = () => undefined,
  failed = () => undefined,
  budget = PIECE_COST,
  work = pageFrameWork(),
}: ContentRevealOptions = {}): ContentReveal {
  let steps: Step[] = [];
  let next = 0;
  const key = {};
  let pieceSize = budget;
  // What the last piece cost.
  let lastPiece = 0;

  // Takes steps until `pieceSize` is spent, a text's part as far as it goes; always some.
  function putInPlace(): void {
    let allowance = pieceSize;
    while (next < steps.length && allowance > 0) {
      const step = steps[next]!;
      if ("text" in step) {
        const piece = step.rest.slice(0, pieceEnd(step.rest, Math.max(1, Math.floor(allowance / step.perCharacter))));
        if (step.text.data === "") {
          step.text.data = piece;
        } else {
          // A text node of its own: the engine lays out again all of a text that grows, and only
          // what follows the text nodes already in place.
          const after = step.text.ownerDocument.createTextNode(piece);
          step.text.after(after);
          step.text = after;
        }
        step.rest = step.rest.slice(piece.length);
        allowance -= piece.length * step.perCharacter;
        // A piece that ended early, at a space or between two characters, leaves the rest for the next.
        if (step.rest !== "") break;
        next += 1;
        continue;
      }
      if (step.cost > allowance && allowance < pieceSize) break;
      step.parent.appendChild(step.node);
      allowance -= step.cost;
      next += 1;
    }
    lastPiece = pieceSize - allowance;
    if (next === steps.length) {
      steps = [];
      next = 0;
      done();
    }
  }

  function stop(): void {
    work.cancel(key);
    steps = [];
    next = 0;
  }

  function reveal(element: Element, nodes: readonly Node[]): void {
    stop();
    pieceSize = budget;
    plan(element, nodes, budget, steps);
    putInPlace();
    if (steps.length === 0) return;
    work.schedule(key, element, (lastRunMs) => {
      if (lastRunMs !== undefined) pieceSize = nextPieceSize(pieceSize, lastPiece, lastRunMs, budget);
      beforeGrowing();
      putInPlace();
      return steps.length > 0;
    }, () => {
      stop();
      failed();
    });
  }

  return { reveal, stop };
}
