import { Marked, type Token } from "marked";
import { markedSmartypants } from "marked-smartypants";

// One parser for every call: building it (with the extension) is the costly part.
const parser = new Marked({ breaks: true }).use(markedSmartypants({ config: "q" }));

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
