// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { LONG_RUN, LONG_RUN_CLASS, breakLongRuns } from "./long-words";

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
    ["a run of emphasis markers in plain text", `<p class="whitespace-pre-line">${"_a*".repeat(400)} tail</p>`, "p"],
    ["one long word in code", `<pre><code>start ${"a".repeat(5000)}</code></pre>`, "code"],
    ["a run in a link inside a paragraph", `<p>see <a href="https://a.example/">${"b".repeat(1200)}</a> here</p>`, "a"],
  ])("lets the element holding %s break anywhere, keeping its text and markup", (_, html, holder) => {
    const element = document.createElement("div");
    element.innerHTML = html;
    breakLongRuns(element);
    expect([...element.querySelectorAll(`.${LONG_RUN_CLASS}`)].map((el) => el.localName)).toEqual([holder]);
    element.querySelector(`.${LONG_RUN_CLASS}`)!.classList.remove(LONG_RUN_CLASS);
    expect(element.innerHTML.replace(/ class=""/, "")).toBe(html);
  });
});
