import DOMPurify from "dompurify";
import { invoke } from "../bridge";
import { logger } from "../data/logger";
import { markdownToHtml } from "./markdown-html";
import { sanitiseInParts } from "./sanitise-in-parts";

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

/**
 * Message Markdown to HTML that is safe to set as inner HTML, formatted here and now. The page
 * formats messages through `formatMessage`, which keeps a slow text from holding it up.
 */
export function formatText(text: string): string {
  let html: string;
  try {
    html = markdownToHtml(text);
  } catch (error) {
    // Deep nesting can run the parser out of stack; the message then shows as it was written.
    logger.warn("Message shown as plain text:", error);
    return plainText(text);
  }
  return sanitiseMessageHtml(html);
}

const PURIFY_CONFIG = { ALLOWED_TAGS, ALLOWED_ATTR, ALLOW_DATA_ATTR: false };

/**
 * Parsed message HTML made safe to set as inner HTML. The copy-button wrapper is built on the
 * sanitised tree, never by text replacement, so nothing in a message (an attribute holding "<pre>",
 * say) can turn into markup. Data attributes are dropped too: the page finds its own elements by
 * them (message wrappers, placeholders, themes), and a message must not be able to pose as one.
 */
export function sanitiseMessageHtml(html: string): string {
  return withCopyButtons(DOMPurify.sanitize(html, { ...PURIFY_CONFIG, RETURN_DOM_FRAGMENT: true })!);
}

/** As `sanitiseMessageHtml`, a part at a time: a long message's sanitising can be spread over frames. */
export function* sanitiseMessageHtmlInParts(html: string): Generator<void, string> {
  return withCopyButtons(yield* sanitiseInParts(html, PURIFY_CONFIG));
}

function withCopyButtons(fragment: DocumentFragment): string {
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

/**
 * White space that collapsing would change: a run of spaces and tabs, a tab, a space at the text's
 * start or end, or a run holding a line break.
 */
const COLLAPSIBLE_WHITE_SPACE = /[ \t\r\n]*\n[ \t\r\n]*|[ \t]{2,}|\t|^ | $/g;

/**
 * The message as it was written, escaped, with its line breaks, runs of spaces and tabs, so that
 * what is selected and copied is the text it holds. Only the white space that collapsing would
 * change is preserved, each run in an element of its own: the engine lays out preserved white space
 * a character at a time, and a 100 KB message of prose took it ten times as long as with only its
 * line breaks kept. Line breaks are preserved too, not only kept: the engine copies a line break
 * that is merely kept as a space.
 */
export function plainText(text: string): string {
  const paragraph = document.createElement("p");
  paragraph.className = "whitespace-pre-line";
  let shown = 0;
  for (const run of text.matchAll(COLLAPSIBLE_WHITE_SPACE)) {
    const kept = document.createElement("span");
    kept.className = "whitespace-pre-wrap";
    kept.textContent = run[0];
    paragraph.append(text.slice(shown, run.index), kept);
    shown = run.index + run[0].length;
  }
  paragraph.append(text.slice(shown));
  return paragraph.outerHTML;
}

/**
 * The message as it was written, escaped, with its line breaks kept, for the few frames until its
 * formatting comes: quicker to lay out than `plainText`, as runs of spaces and tabs collapse, as
 * they do once it is formatted.
 */
export function previewText(text: string): string {
  const paragraph = document.createElement("p");
  paragraph.className = "whitespace-pre-line";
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
