// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { patchInnerHtml } from "./patch-html";

function shown(html: string): HTMLElement {
  const element = document.createElement("div");
  element.innerHTML = html;
  return element;
}

describe("patchInnerHtml", () => {
  it.each([
    ["a growing last paragraph", "<p>one</p>\n<p>tw</p>", "<p>one</p>\n<p>two and more</p>"],
    ["a new block after the others", "<p>one</p>\n", "<p>one</p>\n<p>two</p>\n"],
    ["a first block that changed", "<p>one</p><p>two</p>", "<p>ONE</p><p>two</p>"],
    ["fewer blocks than before", "<p>one</p><p>two</p><p>three</p>", "<p>one</p>"],
    ["nothing left", "<p>one</p>", ""],
    ["text outside blocks", "plain", "plain and more"],
    ["a block whose attribute changed", '<p>one</p><a href="https://a.example/">x</a>', '<p>one</p><a href="https://b.example/">x</a>'],
    ["markup the parser mends", "<p>one</p>", "<p>one</p><p>two <b>bold</p><p>after"],
  ])("ends with what innerHTML would give: %s", (_, before, after) => {
    const element = shown(before);
    patchInnerHtml(element, after);
    expect(element.innerHTML).toBe(shown(after).innerHTML);
  });

  it("keeps the unchanged leading nodes, a text put in by pieces as well, and replaces the rest", () => {
    const element = shown("<p>one</p><p>tw</p><p>thr</p>");
    // Went in as two text nodes.
    element.children[1]!.append("o");
    const [first, second, third] = Array.from(element.children);
    patchInnerHtml(element, "<p>one</p><p>two</p><p>three</p>");
    expect(element.children[0]).toBe(first);
    expect(element.children[1]).toBe(second);
    expect(element.children[2]).not.toBe(third);
  });

  it("replaces a leading node the page changed since, as innerHTML would", () => {
    const element = shown("<p>one</p><p>two</p>");
    element.children[0]!.setAttribute("class", "changed");
    patchInnerHtml(element, "<p>one</p><p>two!</p>");
    expect(element.innerHTML).toBe("<p>one</p><p>two!</p>");
    expect(element.children[0]!.ownerDocument).toBe(document);
  });
});
