import { deepestNesting } from "./html-nesting";
import { createIncrementalMarkdown } from "./incremental-markdown";

/** Below this many elements any text's HTML is cheap enough for the page to sanitise and lay out. */
const ELEMENTS_ALWAYS_ALLOWED = 2_000;
/** Prose, lists and code give far fewer; runs of quotes or markers give one element per few characters. */
const MIN_CHARACTERS_PER_ELEMENT = 4;

/**
 * Table cells past which sanitising the table and laying it out each hold the page for a fifth of a
 * second or more: a table's columns are measured over all its rows, and its cells cost the sanitiser
 * several times what other elements do. Some hundreds of rows of a few columns stay below.
 */
const MAX_TABLE_CELLS = 2_500;

/**
 * Elements open inside one another past which sanitising and laying them out costs the page a fifth
 * of a second for a few thousand of them (HTML openers left unclosed); the deepest lists and quotes
 * of Markdown stay far below. Counted as the HTML parser nests them: an element whose end tag may be
 * left out (a list item, a paragraph, a table cell) is closed by the next of its kind.
 */
const MAX_DEPTH = 100;

/**
 * Whether the HTML holds so many elements for its text, so many table cells, or elements nested so
 * deep that sanitising and laying it out would hold up the page, as a long run of quote marks does;
 * such a text is better shown as written.
 */
export function tooManyElements(text: string, html: string): boolean {
  const elements = html.match(/<[a-z]/gi)?.length ?? 0;
  if (elements > ELEMENTS_ALWAYS_ALLOWED && elements * MIN_CHARACTERS_PER_ELEMENT > text.length) return true;
  if ((html.match(/<t[dh][\s>]/g)?.length ?? 0) > MAX_TABLE_CELLS) return true;
  return elements > MAX_DEPTH && deepestNesting(html, MAX_DEPTH) > MAX_DEPTH;
}

/**
 * What the formatting worker answers for a text: its HTML still to be sanitised, or null when the
 * parser gave up on it (out of stack) or its HTML would be too costly for the page.
 */
export function createWorkerMarkdown(): (text: string) => string | null {
  const markdownToHtml = createIncrementalMarkdown();
  return (text) => {
    try {
      const html = markdownToHtml(text);
      return tooManyElements(text, html) ? null : html;
    } catch {
      return null;
    }
  };
}
