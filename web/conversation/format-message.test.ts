// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MarkdownWorkerStandin } from "../test-support/markdown-worker-standin";
import { createBudgetedFormatter, createHtmlCache, PARSE_BUDGET_MS, WORKER_IDLE_MS } from "./format-message";
import { formatText, plainText, sanitiseMessageHtml } from "./format-text";

vi.mock("../bridge", () => ({ invoke: async () => undefined }));

const BOMB = "_a*".repeat(20_000);
const NORMAL = 'She said "hello there".\n\n```\nconst a = "x";\n```\n\n- one\n- **two**';

function formatter(stallsOn?: (text: string) => boolean, pipeline?: number) {
  const workers: MarkdownWorkerStandin[] = [];
  const format = createBudgetedFormatter({
    pipeline,
    startWorker: () => {
      const worker = new MarkdownWorkerStandin(stallsOn);
      workers.push(worker);
      return worker;
    },
  });
  return { format, workers };
}

describe("createBudgetedFormatter", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ["a normal message", NORMAL],
    ["a script", '<script>alert(1)</script><img src=x onerror="alert(2)">'],
    ["text too deep for the parser", `${"> ".repeat(20_000)}<b>deep</b>`],
  ])("formats %s exactly as on the page", async (_name, text) => {
    const { format } = formatter();
    const html = format(text);
    await vi.runAllTimersAsync();
    expect(await html).toBe(formatText(text));
  });

  it("shows a message the parser is stuck on plainly once the budget runs out, then formats the next in a fresh worker", async () => {
    const { format, workers } = formatter((text) => text === BOMB);
    const bomb = format(BOMB);
    const next = format(NORMAL);
    expect(workers[0]!.received).toEqual([BOMB, NORMAL]);
    await vi.advanceTimersByTimeAsync(PARSE_BUDGET_MS - 1);
    expect(workers[0]!.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await bomb).toBe(plainText(BOMB));
    expect(workers[0]!.terminated).toBe(true);
    await vi.runAllTimersAsync();
    expect(await next).toBe(formatText(NORMAL));
    expect(workers).toHaveLength(2);
    expect(workers[1]!.received).toEqual([NORMAL]);
  });

  it("formats what is on screen before what was asked for ahead, and a text asked for twice once", async () => {
    const { format, workers } = formatter(undefined, 1);
    const results = [format("*one*", true), format("*two*", true), format("*three*"), format("*two*"), format("*four*", true), format("*three*", true)];
    await vi.runAllTimersAsync();
    // The first was already with the worker; "two" was wanted on screen after all, so it moved up.
    expect(workers[0]!.received).toEqual(["*one*", "*three*", "*two*", "*four*"]);
    expect(await Promise.all(results)).toEqual(["*one*", "*two*", "*three*", "*two*", "*four*", "*three*"].map(formatText));
  });

  it("sanitises a long answer when the page asks for it, away from the task that brought it, and a short one at once", async () => {
    const later: (() => void)[] = [];
    const format = createBudgetedFormatter({ startWorker: () => new MarkdownWorkerStandin(), sanitiseLater: (html, done) => later.push(() => done(sanitiseMessageHtml(html))) });
    const long = "A paragraph of some length, *with emphasis*.\n\n".repeat(200);
    let longHtml: string | undefined;
    void format(long).then((html) => (longHtml = html));
    const short = format(NORMAL);
    await vi.advanceTimersByTimeAsync(0);
    expect(await short).toBe(formatText(NORMAL));
    expect(longHtml).toBeUndefined();
    expect(later).toHaveLength(1);
    later[0]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(longHtml).toBe(formatText(long));
  });

  it("shows a long answer as written when sanitising it fails", async () => {
    const format = createBudgetedFormatter({ startWorker: () => new MarkdownWorkerStandin(), sanitiseLater: (_html, _done, failed) => failed() });
    const long = "A paragraph of some length, *with emphasis*.\n\n".repeat(200);
    const shown = format(long);
    await vi.advanceTimersByTimeAsync(0);
    expect(await shown).toBe(plainText(long));
  });

  it("ends the worker after a while idle and starts another for the next message", async () => {
    const { format, workers } = formatter();
    const first = format("*a*");
    await vi.advanceTimersByTimeAsync(0);
    expect(await first).toBe(formatText("*a*"));
    await vi.advanceTimersByTimeAsync(WORKER_IDLE_MS - 1);
    expect(workers[0]!.terminated).toBe(false);
    const busy = format("*b*");
    await vi.advanceTimersByTimeAsync(0);
    expect(await busy).toBe(formatText("*b*"));
    await vi.advanceTimersByTimeAsync(WORKER_IDLE_MS - 1);
    expect(workers[0]!.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(workers[0]!.terminated).toBe(true);
    const later = format("*c*");
    await vi.runAllTimersAsync();
    expect(await later).toBe(formatText("*c*"));
    expect(workers).toHaveLength(2);
  });

  it("formats on the page once the worker cannot start", async () => {
    const workers: MarkdownWorkerStandin[] = [];
    const format = createBudgetedFormatter({
      startWorker: () => {
        const worker = new MarkdownWorkerStandin(() => true);
        workers.push(worker);
        return worker;
      },
    });
    const first = format("*a*");
    workers[0]!.onerror!(new ErrorEvent("error"));
    expect(await first).toBe(formatText("*a*"));
    expect(workers[0]!.terminated).toBe(true);
    expect(await format("*b*")).toBe(formatText("*b*"));
    expect(workers).toHaveLength(1);
  });
});

describe("createHtmlCache", () => {
  it("keeps the most recently used texts within its size and drops the least recently used first", () => {
    const cache = createHtmlCache(80);
    cache.set("a", "<p>a</p>");
    cache.set("b", "<p>b</p>");
    expect(cache.get("a")).toBe("<p>a</p>");
    for (const text of ["c", "d", "e", "f", "g", "h"]) cache.set(text, `<p>${text}</p>`);
    // Nine characters an entry: eight fit, so the ninth drops "b", stored after "a" but used less lately.
    cache.set("i", "<p>i</p>");
    expect(cache.get("b")).toBeUndefined();
    expect(cache.get("a")).toBe("<p>a</p>");
    expect(cache.get("i")).toBe("<p>i</p>");
  });

  it("does not keep a text that would leave no room for others", () => {
    const cache = createHtmlCache(80);
    cache.set("long text", "<p>long text</p>");
    expect(cache.get("long text")).toBeUndefined();
  });
});
