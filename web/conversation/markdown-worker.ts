import { createIncrementalMarkdown } from "./incremental-markdown";

export interface MarkdownRequest {
  text: string;
}

/** The parsed HTML, or null when the parser gave up on the text. */
export interface MarkdownReply {
  html: string | null;
}

const markdownToHtml = createIncrementalMarkdown();

// Some texts cost the parser time that grows with the square of their length; here it can only
// hold up this worker, which the page ends when it runs over its time.
self.onmessage = (event: MessageEvent<MarkdownRequest>) => {
  let html: string | null;
  try {
    html = markdownToHtml(event.data.text);
  } catch {
    html = null;
  }
  self.postMessage({ html } satisfies MarkdownReply);
};
