import type { MarkdownWorker } from "../conversation/format-message";
import type { MarkdownReply, MarkdownRequest } from "../conversation/markdown-worker";
import { createWorkerMarkdown } from "../conversation/worker-markdown";

/**
 * Answers like the formatting worker, with the real parser, on a later task. Texts it is told to
 * stall on get no answer at all, as a parse that runs for minutes would look from the page; nor do
 * the texts sent after them, as a worker parses one text at a time.
 */
export class MarkdownWorkerStandin implements MarkdownWorker {
  onmessage: ((event: MessageEvent<MarkdownReply>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  terminated = false;
  private stalled = false;
  readonly received: string[] = [];
  private readonly workerMarkdown = createWorkerMarkdown();

  constructor(private readonly stallsOn: (text: string) => boolean = () => false) {}

  postMessage({ text }: MarkdownRequest): void {
    this.received.push(text);
    this.stalled ||= this.stallsOn(text);
    if (this.stalled) return;
    setTimeout(() => {
      if (this.terminated) return;
      this.onmessage?.(new MessageEvent("message", { data: { html: this.workerMarkdown(text) } }));
    }, 0);
  }

  terminate(): void {
    this.terminated = true;
  }
}
