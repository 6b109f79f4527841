/**
 * Combining marks drawn together on one letter at most: as many as Unicode's stream-safe text format
 * lets follow a letter before it breaks the run with a joiner.
 */
export const MARKS_DRAWN_TOGETHER = 30;

const LONG_MARK_RUN = `\\p{M}{${MARKS_DRAWN_TOGETHER + 1},}`;
const HAS_LONG_MARK_RUN = new RegExp(LONG_MARK_RUN, "u");

/** The text cut after every 30 marks of each longer run of marks; the parts joined give it back. */
export function markRunParts(text: string): string[] {
  const parts: string[] = [];
  let partStart = 0;
  for (const run of text.matchAll(new RegExp(LONG_MARK_RUN, "gu"))) {
    let at = run.index;
    let marks = 0;
    for (const mark of run[0]) {
      if (marks > 0 && marks % MARKS_DRAWN_TOGETHER === 0) {
        parts.push(text.slice(partStart, at));
        partStart = at;
      }
      marks += 1;
      at += mark.length;
    }
  }
  parts.push(text.slice(partStart));
  return parts;
}

/**
 * Puts each run of marks longer than 30 into text nodes of 30 marks each. The engine shapes a letter
 * and all the marks that follow it as one, in time that grows with the square of their number: one
 * letter with 20,000 marks held the page for seconds each time it was laid out. A text node is
 * shaped on its own. The characters stay as they are, so what is selected and copied is the text as
 * written, and nothing stored changes.
 */
export function splitMarkRuns(root: Element): void {
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const long: Text[] = [];
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (HAS_LONG_MARK_RUN.test((node as Text).data)) long.push(node as Text);
  }
  for (const node of long) node.replaceWith(...markRunParts(node.data));
}
