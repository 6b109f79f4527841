import type { Token } from "marked";
import { markdownBlocks, markdownToHtml } from "./markdown-html";

/**
 * Blocks that nothing after a blank line can change: a later line may still join a list, an HTML
 * block or an indented code block, so text is never split after one of those.
 */
const CLOSED_AT_BLANK_LINE = new Set(["paragraph", "heading", "hr", "table", "blockquote", "code"]);

/** How many formatted beginnings are kept: one per message streaming or formatted lately. */
const KEPT_BEGINNINGS = 8;

interface Beginning {
  text: string;
  html: string;
}

/**
 * The length of the longest beginning of `text` that ends with complete blocks which later text
 * cannot change, so that formatting it alone and the rest alone gives what formatting all does;
 * 0 when there is none.
 */
export function settledLength(text: string): number {
  if (!splittable(text)) return 0;
  const blocks = markdownBlocks(text);
  let length = 0;
  let settled = 0;
  let lastBlock: Token | undefined;
  for (const block of blocks) {
    if (block.type !== "space" && lastBlock !== undefined && text.startsWith("\n\n", length - 2) && closes(lastBlock)) {
      settled = length;
    }
    if (block.type !== "space") lastBlock = block;
    length += block.raw.length;
  }
  // The blocks must account for the text exactly, or the lengths mean nothing.
  return length === text.length ? settled : 0;
}

/**
 * Line ends are rewritten before the blocks are read, which would shift the lengths; and a link
 * definition may be used anywhere before it.
 */
function splittable(text: string): boolean {
  return !text.includes("\r") && !text.includes("]:");
}

function closes(block: Token): boolean {
  if (!CLOSED_AT_BLANK_LINE.has(block.type)) return false;
  // An indented code block goes on past blank lines when indented lines follow.
  return block.type !== "code" || block.codeBlockStyle !== "indented";
}

/**
 * Formats Markdown to HTML (still to be sanitised) like `markdownToHtml`, reusing the formatted
 * complete blocks at the start of a text seen before: a streaming reply grows at its end, and its
 * earlier blocks then cost nothing again. A text that does not grow one seen lately is formatted
 * whole at once: finding its complete blocks would read it a second time for nothing.
 */
export function createIncrementalMarkdown(): (text: string) => string {
  const beginnings: Beginning[] = [];
  const recentTexts: string[] = [];

  /** Whether `text` grows a text seen lately; it is then remembered as seen. */
  function growsRecentText(text: string): boolean {
    const grows = recentTexts.some((recent) => text.length > recent.length && text.startsWith(recent));
    recentTexts.unshift(text);
    recentTexts.length = Math.min(recentTexts.length, KEPT_BEGINNINGS);
    return grows;
  }

  function longestKnownBeginning(text: string): Beginning | undefined {
    let best: Beginning | undefined;
    for (const beginning of beginnings) {
      if (text.startsWith(beginning.text) && beginning.text.length > (best?.text.length ?? 0)) best = beginning;
    }
    return best;
  }

  function remember(beginning: Beginning, replaced: Beginning | undefined): void {
    const index = replaced === undefined ? -1 : beginnings.indexOf(replaced);
    if (index >= 0) beginnings.splice(index, 1);
    beginnings.unshift(beginning);
    beginnings.length = Math.min(beginnings.length, KEPT_BEGINNINGS);
  }

  return (text) => {
    const known = longestKnownBeginning(text);
    const grows = growsRecentText(text);
    if (known === undefined && !grows) return markdownToHtml(text);
    const start = known?.text.length ?? 0;
    let rest = text.slice(start);
    if (!splittable(rest)) return markdownToHtml(text);
    const settled = settledLength(rest);
    if (settled === 0) return (known?.html ?? "") + markdownToHtml(rest);
    const beginning = { text: text.slice(0, start + settled), html: (known?.html ?? "") + markdownToHtml(rest.slice(0, settled)) };
    remember(beginning, known);
    rest = rest.slice(settled);
    return beginning.html + markdownToHtml(rest);
  };
}
