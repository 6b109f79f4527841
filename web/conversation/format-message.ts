import { logger } from "../data/logger";
import { formatText, plainText, sanitiseMessageHtml, sanitiseMessageHtmlInParts } from "./format-text";
import { AT_ONCE_CHARACTERS, pageFrameWork } from "./frame-work";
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

/** Milliseconds of a frame a long message's sanitising may take; the rest waits for the next. */
const SANITISE_SLICE_MS = 10;

/** How long the worker may sit idle before it is ended; starting it again costs a few milliseconds. */
export const WORKER_IDLE_MS = 30_000;

/**
 * Texts handed to the worker at once. Each reply waits for a turn of the page's busy main thread;
 * with only one text at a time the worker would sit idle between them.
 */
export const WORKER_PIPELINE = 8;

export interface BudgetedFormatterOptions {
  startWorker: () => MarkdownWorker;
  budgetMs?: number;
  idleMs?: number;
  pipeline?: number;
  setTimer?: (handler: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
  /**
   * Sanitises a long answer of the worker later, away from the task that brought it, and hands it to
   * `done`; calls `failed` instead when sanitising fails.
   */
  sanitiseLater?: (html: string, done: (safe: string) => void, failed: () => void) => void;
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
 * Formats messages in a worker, each within the budget. A parse that runs over it is ended with its
 * worker (a parser cannot be stopped from outside any other way) and its message shown plainly; the
 * texts sent after it go to a fresh worker. Sanitising stays here, last, on the page's own DOM.
 * A text asked for again while it waits or runs is formatted once; a worker left idle is ended.
 */
export function createBudgetedFormatter({
  startWorker,
  budgetMs = PARSE_BUDGET_MS,
  idleMs = WORKER_IDLE_MS,
  pipeline = WORKER_PIPELINE,
  setTimer = (handler, ms) => setTimeout(handler, ms),
  clearTimer = (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  sanitiseLater = (html, done) => setTimer(() => done(sanitiseMessageHtml(html)), 0),
}: BudgetedFormatterOptions): MessageFormatter {
  const queue: Job[] = [];
  // With the worker, in the order sent: it answers in that order, so the first is the one it parses.
  const sent: Job[] = [];
  let worker: MarkdownWorker | undefined;
  let budgetTimer: unknown;
  let idleTimer: unknown;
  let workerUnavailable = false;

  function resolve(job: Job, html: string): void {
    for (const resolver of job.resolvers) resolver(html);
  }

  function stopTimer(timer: unknown): undefined {
    if (timer !== undefined) clearTimer(timer);
    return undefined;
  }

  function timeFirst(): void {
    const job = sent[0];
    if (job === undefined) return;
    budgetTimer = setTimer(() => {
      budgetTimer = undefined;
      logger.warn(`Message of ${job.text.length} characters shown as plain text: formatting took over ${budgetMs} ms`);
      dropWorker();
      sent.shift();
      queue.unshift(...sent.splice(0));
      resolve(job, plainText(job.text));
      next();
    }, budgetMs);
  }

  function dropWorker(): void {
    worker?.terminate();
    worker = undefined;
  }

  function start(): MarkdownWorker {
    const started = startWorker();
    started.onmessage = (event) => {
      if (started !== worker || sent.length === 0) return;
      const { html } = event.data;
      budgetTimer = stopTimer(budgetTimer);
      const job = sent.shift()!;
      timeFirst();
      next();
      if (html === null) {
        logger.warn("Message shown as plain text: the parser gave up on it");
        resolve(job, plainText(job.text));
      } else if (html.length <= AT_ONCE_CHARACTERS) {
        resolve(job, sanitiseMessageHtml(html));
      } else {
        // Sanitising a long message's HTML takes the page up to a tenth of a second: done with the
        // reply, or before a frame's other work, it added to theirs.
        sanitiseLater(html, (safe) => resolve(job, safe), () => resolve(job, plainText(job.text)));
      }
    };
    started.onerror = (event) => {
      if (started !== worker || sent.length === 0) return;
      // A worker that cannot even start would fail for every message; format here from now on.
      logger.warn("Message formatting worker failed; formatting on the page instead:", event.message);
      workerUnavailable = true;
      dropWorker();
      budgetTimer = stopTimer(budgetTimer);
      for (const job of sent.splice(0)) resolve(job, formatText(job.text));
      next();
    };
    return started;
  }

  function next(): void {
    while (sent.length < pipeline) {
      const job = queue.shift();
      if (job === undefined) break;
      if (workerUnavailable) {
        resolve(job, formatText(job.text));
        continue;
      }
      idleTimer = stopTimer(idleTimer);
      worker ??= start();
      sent.push(job);
      worker.postMessage({ text: job.text });
      if (sent.length === 1) timeFirst();
    }
    if (sent.length === 0 && worker !== undefined && idleTimer === undefined) {
      idleTimer = setTimer(() => {
        idleTimer = undefined;
        dropWorker();
      }, idleMs);
    }
  }

  function enqueue(job: Job): void {
    const firstAhead = job.ahead ? -1 : queue.findIndex((waiting) => waiting.ahead);
    if (firstAhead === -1) queue.push(job);
    else queue.splice(firstAhead, 0, job);
  }

  return (text, ahead = false) =>
    new Promise((resolver) => {
      const known = sent.find((job) => job.text === text) ?? queue.find((waiting) => waiting.text === text);
      if (known === undefined) {
        enqueue({ text, ahead, resolvers: [resolver] });
        next();
        return;
      }
      known.resolvers.push(resolver);
      if (known.ahead && !ahead && queue.includes(known)) {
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
    // Frame by frame, a slice of each frame's budget, before the content of the messages it is for.
    sanitiseLater: (html, done, failed) => {
      const parts = sanitiseMessageHtmlInParts(html);
      pageFrameWork().schedule({}, document.documentElement, () => {
        const until = performance.now() + SANITISE_SLICE_MS;
        for (;;) {
          const step = parts.next();
          if (step.done) {
            done(step.value);
            return false;
          }
          if (performance.now() >= until) return true;
        }
      }, failed);
    },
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
