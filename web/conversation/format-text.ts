import DOMPurify from "dompurify";
import { Marked } from "marked";
import { markedSmartypants } from "marked-smartypants";
import { invoke } from "../bridge";
import { logger } from "../data/logger";

const ALLOWED_TAGS = [
  "a", "abbr", "b", "blockquote", "br", "code", "del", "details", "div", "em", "figcaption", "figure",
  "h1", "h2", "h3", "h4", "h5", "h6", "hr", "i", "img", "kbd", "li", "mark", "ol", "p", "pre", "q", "s",
  "small", "span", "strong", "sub", "summary", "sup", "table", "tbody", "td", "th", "thead", "tr", "u", "ul",
];
const ALLOWED_ATTR = ["href", "title", "src", "alt", "width", "height"];

export const COPY_LABEL = "Copy";
export const COPIED_LABEL = "Copied";
const COPY_BUTTON_CLASS = "copy-code-btn btn btn-xs btn-ghost absolute top-1 right-1 z-10 opacity-60 hover:opacity-100";
const COPIED_FOR_MS = 2000;

// One parser for every call: building it (with the extension) is the costly part.
const parser = new Marked({ breaks: true }).use(markedSmartypants({ config: "q" }));

/**
 * Message Markdown to HTML that is safe to set as inner HTML. The copy-button wrapper is built on the
 * sanitised tree, never by text replacement, so nothing in a message (an attribute holding "<pre>",
 * say) can turn into markup. Data attributes are dropped too: the page finds its own elements by
 * them (message wrappers, placeholders, themes), and a message must not be able to pose as one.
 */
export function formatText(text: string): string {
  let html: string;
  try {
    html = parser.parse(text, { breaks: true, async: false }) as string;
  } catch (error) {
    // Deep nesting can run the parser out of stack; the message then shows as it was written.
    logger.warn("Message shown as plain text:", error);
    return plainText(text);
  }
  // The parser writes a line break as a bare <br>, so a quotation over a break is told by that tag.
  const quoted = html.replace(/&#8220;((?:(?!<br>)[^\n])*?)&#8221;/g, "<q>$1</q>");
  const fragment = DOMPurify.sanitize(quoted, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOW_DATA_ATTR: false,
    RETURN_DOM_FRAGMENT: true,
  })!;
  const document = fragment.ownerDocument;
  // Only a bare pre gets the button, as a pre that kept an attribute is not a fenced block.
  for (const pre of Array.from(fragment.querySelectorAll("pre"))) {
    if (pre.attributes.length > 0) continue;
    const wrapper = document.createElement("div");
    wrapper.className = "code-block-wrapper relative";
    const button = document.createElement("button");
    button.type = "button";
    button.className = COPY_BUTTON_CLASS;
    button.textContent = COPY_LABEL;
    pre.replaceWith(wrapper);
    wrapper.append(button, pre);
  }
  const container = document.createElement("div");
  container.append(fragment);
  return container.innerHTML;
}

function plainText(text: string): string {
  const paragraph = document.createElement("p");
  paragraph.className = "whitespace-pre-wrap";
  paragraph.textContent = text;
  return paragraph.outerHTML;
}

export interface CopyOptions {
  writeText?: (text: string) => Promise<void>;
  setTimeout?: (handler: () => void, ms: number) => unknown;
}

/** Click handler of every element showing `formatText` output: serves the code blocks' copy buttons. */
export function copyCodeBlock(event: Event, options: CopyOptions = {}): void {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const button = target.closest(".copy-code-btn");
  if (button === null) return;
  const code = button.nextElementSibling?.querySelector("code");
  const text = code?.textContent ?? "";
  const later = options.setTimeout ?? ((handler: () => void, ms: number) => setTimeout(handler, ms));
  const writeText = options.writeText ?? ((value: string) => navigator.clipboard.writeText(value));
  button.textContent = COPIED_LABEL;
  later(() => {
    button.textContent = COPY_LABEL;
  }, COPIED_FOR_MS);
  writeText(text).catch((error: unknown) => console.error("Failed to copy code block", error));
}

export interface LinkOptions {
  open?: (url: string) => Promise<unknown>;
}

/** Links in messages go to the system browser; the chat window itself never navigates away. */
export function openMessageLink(event: MouseEvent, options: LinkOptions = {}): void {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const link = target.closest("a");
  if (link === null) return;
  event.preventDefault();
  const url = link.getAttribute("href");
  if (url === null || url === "") return;
  const open = options.open ?? ((href: string) => invoke("plugin:opener|open_url", { url: href }));
  open(url).catch((error: unknown) => logger.warn(`Could not open link ${url}:`, error));
}

/** The one click listener for rendered message text. */
export function handleMessageClick(event: MouseEvent): void {
  copyCodeBlock(event);
  openMessageLink(event);
}
