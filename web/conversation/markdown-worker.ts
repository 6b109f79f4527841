import { createWorkerMarkdown } from "./worker-markdown";

export interface MarkdownRequest {
  text: string;
}

/** The parsed HTML, or null when the parser gave up on the text. */
export interface MarkdownReply {
  html: string | null;
}

const workerMarkdown = createWorkerMarkdown();

// Some texts cost the parser time that grows with the square of their length; here it can only
// hold up this worker, which the page ends when it runs over its time.
self.onmessage = (event: MessageEvent<MarkdownRequest>) => {
  self.postMessage({ html: workerMarkdown(event.data.text) } satisfies MarkdownReply);
};
