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

/** How long the worker may sit idle before it is ended; starting it again costs a few milliseconds. */
export const WORKER_IDLE_MS = 30_000;

export interface BudgetedFormatterOptions {
  startWorker: () => MarkdownWorker;
  budgetMs?: number;
  idleMs?: number;
  setTimer?: (handler: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

interface Job {
  text: string;
  /** Asked for ahead of being shown: anything wanted on screen is formatted first. */
  ahead: boolean;
  resolvers: ((html: string) => void)[];
}

/** Formats a text; `ahead` when it is not on screen yet, so it waits behind those that are. */
export type MessageFormatter = (text: string, ahead?: boolean) => Promise<string>;

/**
 * Formats messages one at a time in a worker, each within the budget. A parse that runs over it is
 * ended with its worker (a parser cannot be stopped from outside any other way) and its message shown
 * plainly; the next message gets a fresh worker. Sanitising stays here, last, on the page's own DOM.
 * A text asked for again while it waits or runs is formatted once; a worker left idle is ended.
 */
export function createBudgetedFormatter({
  startWorker,
  budgetMs = PARSE_BUDGET_MS,
  idleMs = WORKER_IDLE_MS,
  setTimer = (handler, ms) => setTimeout(handler, ms),
  clearTimer = (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
}: BudgetedFormatterOptions): MessageFormatter {
  const queue: Job[] = [];
  let worker: MarkdownWorker | undefined;
  let running: { job: Job; timer: unknown } | undefined;
  let idleTimer: unknown;
  let workerUnavailable = false;

  function resolve(job: Job, html: string): void {
    for (const resolver of job.resolvers) resolver(html);
  }

  function finish(html: string): void {
    const { job, timer } = running!;
    clearTimer(timer);
    running = undefined;
    resolve(job, html);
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

  function endWhenIdle(): void {
    if (worker === undefined) return;
    idleTimer = setTimer(() => {
      idleTimer = undefined;
      dropWorker();
    }, idleMs);
  }

  function next(): void {
    if (running !== undefined) return;
    const job = queue.shift();
    if (job === undefined) {
      endWhenIdle();
      return;
    }
    if (workerUnavailable) {
      resolve(job, formatText(job.text));
      next();
      return;
    }
    if (idleTimer !== undefined) {
      clearTimer(idleTimer);
      idleTimer = undefined;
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

  function enqueue(job: Job): void {
    const firstAhead = job.ahead ? -1 : queue.findIndex((waiting) => waiting.ahead);
    if (firstAhead === -1) queue.push(job);
    else queue.splice(firstAhead, 0, job);
  }

  return (text, ahead = false) =>
    new Promise((resolver) => {
      const known = running?.job.text === text ? running.job : queue.find((waiting) => waiting.text === text);
      if (known === undefined) {
        enqueue({ text, ahead, resolvers: [resolver] });
        next();
        return;
      }
      known.resolvers.push(resolver);
      if (known.ahead && !ahead && known !== running?.job) {
        queue.splice(queue.indexOf(known), 1);
        known.ahead = false;
        enqueue(known);
      }
    });
}

/**
 * Characters of texts and their HTML kept for messages shown again unchanged: some two thousand
 * ordinary messages, many screenfuls beyond those drawn and formatted ahead, while what a chat left
 * behind keeps alive stays a few megabytes.
 */
export const CACHED_CHARACTERS = 2_000_000;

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

let shared: MessageFormatter | undefined;
const formatted = createHtmlCache();

function format(text: string, ahead: boolean): string | Promise<string> {
  if (typeof Worker === "undefined") return formatText(text);
  shared ??= createBudgetedFormatter({
    startWorker: () => new Worker(new URL("./markdown-worker.ts", import.meta.url), { type: "module" }),
  });
  return shared(text, ahead);
}

function formatAndKeep(text: string, ahead: boolean): string | Promise<string> {
  const known = formatted.get(text);
  if (known !== undefined) return known;
  const result = format(text, ahead);
  if (typeof result === "string") {
    formatted.set(text, result);
    return result;
  }
  return result.then((html) => {
    formatted.set(text, html);
    return html;
  });
}

/**
 * How the page formats a message: in a worker within the budget where there are workers. A text
 * formatted lately (a message scrolled back into view, a chat opened again) is not formatted again.
 */
export function formatMessage(text: string): string | Promise<string> {
  return formatAndKeep(text, false);
}

/**
 * Formats a message about to come into view, behind those on screen, so that it is drawn once with
 * its HTML rather than blank, then plain, then formatted.
 */
export function prepareMessage(text: string): void {
  if (typeof Worker === "undefined") return;
  void formatAndKeep(text, true);
}
