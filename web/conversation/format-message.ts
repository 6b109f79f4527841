import { logger } from "../data/logger";
import { formatText, plainText, sanitiseMessageHtml } from "./format-text";
import type { MarkdownReply, MarkdownRequest } from "./markdown-worker";

/** Longest a message may keep the parser busy; past it the message shows as it was written. */
export const PARSE_BUDGET_MS = 1000;

/** The part of a Web Worker the formatter uses. */
export interface MarkdownWorker {
  onmessage: ((event: MessageEvent<MarkdownReply>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(request: MarkdownRequest): void;
  terminate(): void;
}

export interface BudgetedFormatterOptions {
  startWorker: () => MarkdownWorker;
  budgetMs?: number;
  setTimer?: (handler: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

interface Job {
  text: string;
  resolve: (html: string) => void;
}

/**
 * Formats messages one at a time in a worker, each within the budget. A parse that runs over it is
 * ended with its worker (a parser cannot be stopped from outside any other way) and its message shown
 * plainly; the next message gets a fresh worker. Sanitising stays here, last, on the page's own DOM.
 */
export function createBudgetedFormatter({
  startWorker,
  budgetMs = PARSE_BUDGET_MS,
  setTimer = (handler, ms) => setTimeout(handler, ms),
  clearTimer = (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
}: BudgetedFormatterOptions): (text: string) => Promise<string> {
  const queue: Job[] = [];
  let worker: MarkdownWorker | undefined;
  let running: { job: Job; timer: unknown } | undefined;
  let workerUnavailable = false;

  function finish(html: string): void {
    const { job, timer } = running!;
    clearTimer(timer);
    running = undefined;
    job.resolve(html);
    next();
  }

  function dropWorker(): void {
    worker?.terminate();
    worker = undefined;
  }

  function start(): MarkdownWorker {
    const started = startWorker();
    started.onmessage = (event) => {
      if (started !== worker || running === undefined) return;
      const { html } = event.data;
      if (html === null) logger.warn("Message shown as plain text: the parser gave up on it");
      finish(html === null ? plainText(running.job.text) : sanitiseMessageHtml(html));
    };
    started.onerror = (event) => {
      if (started !== worker || running === undefined) return;
      // A worker that cannot even start would fail for every message; format here from now on.
      logger.warn("Message formatting worker failed; formatting on the page instead:", event.message);
      workerUnavailable = true;
      dropWorker();
      finish(formatText(running.job.text));
    };
    return started;
  }

  function next(): void {
    if (running !== undefined) return;
    const job = queue.shift();
    if (job === undefined) return;
    if (workerUnavailable) {
      job.resolve(formatText(job.text));
      next();
      return;
    }
    worker ??= start();
    const timer = setTimer(() => {
      logger.warn(`Message of ${job.text.length} characters shown as plain text: formatting took over ${budgetMs} ms`);
      dropWorker();
      finish(plainText(job.text));
    }, budgetMs);
    running = { job, timer };
    worker.postMessage({ text: job.text });
  }

  return (text) =>
    new Promise((resolve) => {
      queue.push({ text, resolve });
      next();
    });
}

/** Characters of texts and their HTML kept for messages shown again unchanged. */
export const CACHED_CHARACTERS = 8_000_000;

export interface HtmlCache {
  get(text: string): string | undefined;
  set(text: string, html: string): void;
}

/**
 * The formatted HTML of recent texts, least recently used dropped first once the texts and their
 * HTML pass `limit` characters. A text too large to leave room for others is not kept.
 */
export function createHtmlCache(limit = CACHED_CHARACTERS): HtmlCache {
  const entries = new Map<string, string>();
  let size = 0;
  return {
    get(text) {
      const html = entries.get(text);
      if (html !== undefined) {
        entries.delete(text);
        entries.set(text, html);
      }
      return html;
    },
    set(text, html) {
      if (entries.has(text) || (text.length + html.length) * 8 > limit) return;
      entries.set(text, html);
      size += text.length + html.length;
      for (const [oldText, oldHtml] of entries) {
        if (size <= limit) break;
        entries.delete(oldText);
        size -= oldText.length + oldHtml.length;
      }
    },
  };
}

let shared: ((text: string) => Promise<string>) | undefined;
const formatted = createHtmlCache();

function format(text: string): string | Promise<string> {
  if (typeof Worker === "undefined") return formatText(text);
  shared ??= createBudgetedFormatter({
    startWorker: () => new Worker(new URL("./markdown-worker.ts", import.meta.url), { type: "module" }),
  });
  return shared(text);
}

/**
 * How the page formats a message: in a worker within the budget where there are workers. A text
 * formatted lately (a message scrolled back into view, a chat opened again) is not formatted again.
 */
export function formatMessage(text: string): string | Promise<string> {
  const known = formatted.get(text);
  if (known !== undefined) return known;
  const result = format(text);
  if (typeof result === "string") {
    formatted.set(text, result);
    return result;
  }
  return result.then((html) => {
    formatted.set(text, html);
    return html;
  });
}
