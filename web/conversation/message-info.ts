import type { MessageMeta } from "../data/schema";

/** The lines of a message's information card, in their order. */
export function messageInfoLines(meta: MessageMeta, position: number, totalTokens: number, locale?: string): string[] {
  const lines = [`#${position}`, meta.model ?? "", `Time: ${(meta.timeTaken ?? 0).toFixed(2)}s`];
  if (meta.tokens) lines.push(`Tokens: ${meta.tokens}`);
  if (meta.summaryTokens) lines.push(`Summary Tokens: ${meta.summaryTokens}`);
  if (meta.summaryTimeTaken) lines.push(`Summary Time: ${meta.summaryTimeTaken.toFixed(2)}s`);
  if (totalTokens) lines.push(`Total Tokens: ${totalTokens.toLocaleString(locale)}`);
  return lines;
}

/** The swipe counter: the shown version's number of all versions. */
export function swipeCounter(activeIndex: number, alternatives: number): string {
  return `${activeIndex + 1} / ${alternatives + 1}`;
}
