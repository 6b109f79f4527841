/** A run of characters without a space this long is no word of prose: a pasted blob, or a text shaped to be slow. */
export const LONG_RUN = 1000;
/** Characters between the break opportunities put into such a run. */
export const RUN_PIECE = 24;

const LONG_RUN_PATTERN = new RegExp(`\\S{${LONG_RUN},}`);
const LONG_RUNS = new RegExp(LONG_RUN_PATTERN.source, "g");

/**
 * Puts a break opportunity (`wbr`, which adds no text) every few characters into each very long run
 * of characters without a space in the text under `root`. The engine lays out such a run as one word
 * it may break anywhere, and finds each line's break by measuring the rest of the word again: a
 * 100 KB run held the page for over a second when its message came into view. Runs of ordinary
 * length, links and words of prose, are left as they are.
 */
export function breakLongRuns(root: Node): void {
  const document = root.ownerDocument ?? (root as Document);
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const long: Text[] = [];
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (LONG_RUN_PATTERN.test((node as Text).data)) long.push(node as Text);
  }
  for (const text of long) {
    const pieces: Node[] = [];
    let from = 0;
    for (const run of text.data.matchAll(LONG_RUNS)) {
      pieces.push(document.createTextNode(text.data.slice(from, run.index)));
      for (let at = 0; at < run[0].length; at += RUN_PIECE) {
        if (at > 0) pieces.push(document.createElement("wbr"));
        pieces.push(document.createTextNode(run[0].slice(at, at + RUN_PIECE)));
      }
      from = run.index + run[0].length;
    }
    pieces.push(document.createTextNode(text.data.slice(from)));
    text.replaceWith(...pieces);
  }
}
