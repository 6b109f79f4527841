// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { COSTLY_CHARACTER, ELEMENT_COST, PIECE_MS, createContentReveal } from "./content-reveal";
import { createFrameWork } from "./frame-work";

/** Frames run by the test; with `now`, the clock the frames' work is timed by. */
function frames(now?: () => number) {
  const waiting: (() => void)[] = [];
  const requestFrame = (callback: () => void) => waiting.push(callback);
  return {
    work: createFrameWork({ requestFrame, later: (callback) => callback(), viewBottom: () => 0, now }),
    /** Runs the frames asked for; answers whether there were any. */
    run(): boolean {
      const callbacks = waiting.splice(0);
      for (const callback of callbacks) callback();
      return callbacks.length > 0;
    },
  };
}

/** What `patchInnerHtml` hands on for an empty element: the parsed nodes. */
function parsed(html: string): Node[] {
  const container = document.createElement("div");
  container.innerHTML = html;
  return Array.from(container.childNodes);
}

const BUDGET = 2_000;
// A run without a space: each character costs as many as a costly one.
const RUN = "x".repeat(3_000);
const PROSE = "word ".repeat(12_000);

/**
 * Reveals `html` into a new element, each character laid out costing `msPerCharacter` (by default
 * as much as keeps each piece at the first one's size); answers the element's HTML after each
 * frame, and the calls made.
 */
function revealOverFrames(html: string, msPerCharacter = PIECE_MS / BUDGET) {
  const element = document.createElement("div");
  const frame = frames(() => (element.textContent?.length ?? 0) * msPerCharacter);
  const calls: string[] = [];
  const reveal = createContentReveal({ budget: BUDGET, beforeGrowing: () => calls.push("growing"), done: () => calls.push("done"), work: frame.work });
  reveal.reveal(element, parsed(html));
  const seen = [element.innerHTML];
  while (frame.run()) seen.push(element.innerHTML);
  return { seen, calls, element };
}

describe("createContentReveal", () => {
  it("puts content of ordinary length in place at once", () => {
    const html = "<p>Some <em>prose</em>.</p><ul><li>one</li><li>two</li></ul>";
    const { seen, calls } = revealOverFrames(html);
    expect(seen).toEqual([html]);
    expect(calls).toEqual(["done"]);
  });

  it("puts long text a budget of characters a frame, in order, until the content is whole", () => {
    const html = `<p>Some prose first.</p><p class="long-run">${RUN}</p><pre><code>start${RUN}</code></pre><p>and prose after</p>`;
    const { seen, calls } = revealOverFrames(html);
    expect(seen.at(-1)).toBe(html);
    // Each frame's content begins the whole content and is longer than the one before.
    const texts = seen.map((shown) => {
      const element = document.createElement("div");
      element.innerHTML = shown;
      return element.textContent!;
    });
    const whole = texts.at(-1)!;
    for (const [index, text] of texts.entries()) {
      expect(whole.startsWith(text)).toBe(true);
      if (index > 0) expect(text.length).toBeGreaterThan(texts[index - 1]!.length);
    }
    expect(seen.length).toBeGreaterThanOrEqual(4);
    expect(calls).toEqual([...Array<string>(seen.length - 1).fill("growing"), "done"]);
  });

  it.each([
    // The first two pieces are of the first one's size: the first goes in untimed, with the rest of the content.
    ["up to twice as costly as planned", 2, [BUDGET, BUDGET, BUDGET, BUDGET]],
    ["four times as costly", 4, [BUDGET, BUDGET, BUDGET / 4, BUDGET / 4]],
    ["forty times as costly", 40, [BUDGET, BUDGET, BUDGET / 8, BUDGET / 8]],
    ["a tenth as costly", 0.1, [BUDGET, BUDGET, BUDGET * 2, BUDGET * 4]],
  ])("sizes a later piece by what the one before took: text %s", (_, costFactor, sizes) => {
    const { seen } = revealOverFrames(PROSE, (costFactor * PIECE_MS) / BUDGET);
    const lengths = seen.map((shown) => shown.length);
    const pieces = lengths.map((length, index) => length - (lengths[index - 1] ?? 0));
    expect(pieces.slice(0, sizes.length)).toEqual(sizes);
  });

  it.each([
    ["prose", PROSE, 1],
    ["a run without a space", RUN, COSTLY_CHARACTER],
    ["letters under combining marks", "a\u0301 ".repeat(3_000), (2 + COSTLY_CHARACTER) / 3],
  ])("puts as much of %s in a piece as its characters' cost allows", (_, text, perCharacter) => {
    const { seen } = revealOverFrames(text);
    // A piece ends between two characters as shown, after a space where there is one.
    expect(Math.abs(seen[0]!.length - BUDGET / perCharacter)).toBeLessThanOrEqual(3);
  });

  it.each([
    ["letters under combining marks", "a\u0301\u0302\u0303".repeat(2_000)],
    ["faces of other skin tones", "\u{1f44b}\u{1f3fd}".repeat(2_000)],
    ["flags", "\u{1f1e9}\u{1f1ea}".repeat(2_000)],
  ])("puts a long text in as text nodes of its own, each beginning a character as shown: %s", (_, text) => {
    const { seen, element } = revealOverFrames(`<p class="long-run">${text}</p>`);
    const pieces = Array.from(element.firstChild!.childNodes, (node) => (node as Text).data);
    expect(seen.length).toBeGreaterThanOrEqual(3);
    expect(pieces).toHaveLength(seen.length);
    expect(pieces.join("")).toBe(text);
    const unit = [...new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)][0]!.segment;
    for (const piece of pieces) expect(piece.length % unit.length).toBe(0);
  });

  it("ends a piece of text after a space shortly before its budget's end", () => {
    // The paragraph leaves room for some 115 characters of the run in the first piece.
    const text = `${"x".repeat(100)} ${"y".repeat(BUDGET)}`;
    const { element } = revealOverFrames(`<p class="long-run">${text}</p>`);
    expect((element.firstChild!.firstChild as Text).data).toBe(`${"x".repeat(100)} `);
  });

  it("puts code blocks with a copy button in fewer at a time than those without", () => {
    const blocks = (button: string) => `<div>${button}<pre><code>let x = 1;</code></pre></div>`.repeat(100);
    const firstPiece = (html: string) => revealOverFrames(html).seen[0]!.match(/<pre>/g)?.length ?? 0;
    const withButton = firstPiece(blocks("<button>Copy</button>"));
    expect(withButton).toBeGreaterThan(0);
    expect(withButton * 3).toBeLessThan(firstPiece(blocks("")));
  });

  it("puts a block of many elements in by pieces of its children, a bare text as well as one inside an element", () => {
    const ems = Math.ceil(BUDGET / ELEMENT_COST);
    const many = `<p>${"<em>a</em> ".repeat(ems)}</p>`;
    const html = `${many}${RUN}<blockquote>${many}</blockquote>`;
    const { seen, element } = revealOverFrames(html);
    expect(element.innerHTML).toBe(html);
    expect(seen.length).toBeGreaterThanOrEqual(4);
    expect(element.querySelectorAll("em")).toHaveLength(2 * ems);
  });

  it("ends an earlier reveal when asked for a new one, or to stop", () => {
    const first = document.createElement("div");
    const second = document.createElement("div");
    const frame = frames();
    let done = 0;
    const reveal = createContentReveal({ budget: BUDGET, work: frame.work, done: () => (done += 1) });
    const content = () => parsed(`<p>${RUN}</p><p>after</p>`);
    reveal.reveal(first, content());
    reveal.reveal(second, content());
    while (frame.run());
    expect(first.textContent!.length).toBeGreaterThan(0);
    expect(first.textContent!.length).toBeLessThan(BUDGET);
    expect(second.textContent).toBe(`${RUN}after`);
    expect(done).toBe(1);

    const third = document.createElement("div");
    reveal.reveal(third, content());
    reveal.stop();
    while (frame.run());
    expect(third.textContent).toBe(first.textContent);
    expect(done).toBe(1);
  });

  it("ends a reveal whose later piece fails there, told and shown instead, and another message's content still goes in", () => {
    const waiting: (() => void)[] = [];
    const reported: string[] = [];
    const work = createFrameWork({
      requestFrame: (callback) => waiting.push(callback),
      later: (callback) => callback(),
      viewBottom: () => 0,
      report: (error) => reported.push((error as Error).message),
    });
    const calls: string[] = [];
    const content = () => parsed(`<p>${RUN}</p><p>after</p>`);
    const failing = document.createElement("div");
    const other = document.createElement("div");
    createContentReveal({ budget: BUDGET, work, done: () => calls.push("first done"), failed: () => calls.push("first failed") }).reveal(failing, content());
    createContentReveal({ budget: BUDGET, work, done: () => calls.push("second done") }).reveal(other, content());
    // The first message's next piece of text cannot go in.
    failing.querySelector("p")!.firstChild!.after = () => {
      throw new Error("refused");
    };
    while (waiting.length > 0) waiting.splice(0).forEach((frame) => frame());
    expect(other.textContent).toBe(`${RUN}after`);
    expect(calls).toEqual(["first failed", "second done"]);
    expect(reported).toEqual(["refused"]);
  });
});
