/** A run of characters without a space this long is no word of prose: a pasted blob, or a text shaped to be slow. */
export const LONG_RUN = 1000;
/** The class of an element whose text holds such a run: it may break its words at any character. */
export const LONG_RUN_CLASS = "long-run";

const LONG_RUN_PATTERN = new RegExp(`\\S{${LONG_RUN},}`);

/** Whether the text holds a run of characters without a space too long for a word of prose. */
export function hasLongRun(text: string): boolean {
  return LONG_RUN_PATTERN.test(text);
}

/**
 * Lets each element whose own text holds a very long run of characters without a space break its
 * words at any character. The engine lays out such a run as one word that may only overflow-wrap,
 * and finds each line's break by measuring the rest of the word again: a 100 KB run held the page
 * for over a second when its message came into view. Runs of ordinary length, links and words of
 * prose, are left as they are.
 */
export function breakLongRuns(root: Element): void {
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (!hasLongRun((node as Text).data)) continue;
    node.parentElement?.classList.add(LONG_RUN_CLASS);
  }
}
