import { Marked, type Token } from "marked";
import { markedSmartypants } from "marked-smartypants";

/** A line no paragraph runs past: nothing but spaces or tabs. */
const BLANK_LINE = /\n[ \t]*\n/;
/** The line that makes the lines above it a heading: a run of "=" or of "-". */
const SETEXT_UNDERLINE = /\n {0,3}(?:=+|-+)[ \t]*(?:\n|$)/;

/**
 * Whether `src` may begin with a heading underlined by "=" or "-": only when such a line comes
 * before its first blank line. The parser's own pattern for these headings runs a lookahead at every
 * character and is interpreted, not compiled, by the webview's engine: it took most of the time of
 * formatting a message there, though hardly any message holds such a heading.
 */
export function mayStartSetextHeading(src: string): boolean {
  const blank = src.search(BLANK_LINE);
  return SETEXT_UNDERLINE.test(blank === -1 ? src : src.slice(0, blank + 1));
}

// One parser for every call: building it (with the extension) is the costly part.
const parser = new Marked({ breaks: true })
  .use(markedSmartypants({ config: "q" }))
  // `false` hands the text on to the parser's own rule; nothing means no such heading here.
  .use({ tokenizer: { lheading: (src) => (mayStartSetextHeading(src) ? false : undefined) } });

/**
 * Message Markdown to HTML that still has to be sanitised. Needs no document, so it can run away
 * from the page; throws when deep nesting runs the parser out of stack.
 */
export function markdownToHtml(text: string): string {
  const html = parser.parse(text, { breaks: true, async: false }) as string;
  // The parser writes a line break as a bare <br>, so a quotation over a break is told by that tag.
  return html.replace(/&#8220;((?:(?!<br>)[^\n])*?)&#8221;/g, "<q>$1</q>");
}

/** The text's top-level blocks as the parser reads them; their raw texts joined give the text back. */
export function markdownBlocks(text: string): Token[] {
  return parser.lexer(text);
}
