// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { LONG_RUN, RUN_PIECE, breakLongRuns } from "./long-words";

function broken(html: string): HTMLElement {
  const element = document.createElement("div");
  element.innerHTML = html;
  breakLongRuns(element);
  return element;
}

describe("breakLongRuns", () => {
  it.each([
    ["prose", "<p>The tide turns, slow and grey.</p>"],
    ["a long link just under the limit", `<p><a href="https://a.example/">${"x".repeat(LONG_RUN - 1)}</a></p>`],
    ["long text made of short words", `<p>${"word ".repeat(2000)}</p>`],
  ])("leaves %s as it is", (_, html) => {
    expect(broken(html).innerHTML).toBe(html);
  });

  it.each([
    ["a run of emphasis markers in plain text", `<p class="whitespace-pre-wrap">${"_a*".repeat(400)} tail</p>`],
    ["one long word in code", `<pre><code>start ${"a".repeat(5000)}</code></pre>`],
    ["two runs in one text, between words", `<p>a ${"b".repeat(1200)} c ${"d".repeat(1100)} e</p>`],
  ])("puts break opportunities into %s, keeping its text and markup", (_, html) => {
    const element = broken(html);
    const original = document.createElement("div");
    original.innerHTML = html;
    expect(element.textContent).toBe(original.textContent);
    expect(element.querySelectorAll("wbr").length).toBeGreaterThan(0);
    // No run without a space or a break opportunity is longer than a piece.
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    let longest = 0;
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      for (const run of (node as Text).data.split(/\s/)) longest = Math.max(longest, run.length);
    }
    expect(longest).toBeLessThanOrEqual(RUN_PIECE);
    expect(element.firstElementChild!.outerHTML.replace(/<wbr>/g, "")).toBe(original.firstElementChild!.outerHTML);
  });
});
