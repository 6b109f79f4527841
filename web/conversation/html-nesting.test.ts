// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { deepestNesting } from "./html-nesting";

/** How deep the browser's own parser nests the elements of `html` in a page's body. */
function parsedDepth(html: string): number {
  const deepest = (element: Element): number => Math.max(0, ...Array.from(element.children, (child) => 1 + deepest(child)));
  return deepest(new DOMParser().parseFromString(html, "text/html").body);
}

describe("deepestNesting", () => {
  it.each([
    ["list items", `<ul>\n${"<li>an item\n".repeat(110)}</ul>`],
    ["list items holding blocks", `<ul>${"<li><div>a<p>b".repeat(60)}</ul>`],
    ["lists inside list items", "<ul><li>a<ul><li>b<li>c</ul><li>d</ul>"],
    ["paragraphs", "<p>a paragraph\n".repeat(110)],
    ["paragraphs closed by blocks and headings", "<p>a<div>b<p>c</div>d<p>e<h1>f<h2>g</p>h"],
    ["table cells and rows", `<table>\n${"<tr><td>a<td>b\n".repeat(40)}</table>`],
    ["table sections, heads and cells", `<table><thead><tr><th>a<th>b<tbody>${"<tr><td>a<td>b".repeat(40)}<tfoot><tr><td>c</table>`],
    ["captions and column groups", "<table><caption>c<colgroup><col><col><tr><td>x</table>"],
    ["options", `<select>\n${"<option>a choice\n".repeat(110)}</select>`],
    ["option groups", "<select><optgroup><option>a<option>b<optgroup><option>c</select>"],
    ["definition terms and descriptions", `<dl>\n${"<dt>a term\n<dd>its meaning\n".repeat(60)}</dl>`],
    ["ruby annotations", "<ruby>a<rt>x<rt>y<rp>(</ruby>"],
    ["buttons", "<button>a<button>b<button>c"],
    ["links", "<a href=x>a<a href=y>b".repeat(50)],
    ["formatting reopened in each paragraph", "<p><b>a".repeat(60)],
    ["formatting of many kinds reopened in each paragraph", Array.from({ length: 60 }, (_, index) => `<p><b title=${index}>a`).join("")],
    ["formatting closed out of order", "<i><b><u><s>x</i>y</b>z<strong><em>x</strong></em>"],
    ["formatting closed around a block", "<b><div>x</b>".repeat(60)],
    ["formatting closed around nested blocks", "<em>a<div>b<em>c<div>d</em>e</div>f</div>g"],
    ["end tags of elements not open", "</div></div><div>x</span></li></p></p>"],
    ["line breaks, pictures and rules", "<p>a<br>b</br>c<img src=x><hr>"],
    ["tags inside attributes, comments, scripts and text areas", "<span title='<div><div>'>a</span><!-- <div><div> --><script><div><div></script><textarea><p><p></textarea>"],
    ["drawings", "<svg><path/><path/><g><circle/></g></svg>"],
    ["forms", "<form><div><form><p>a</form>b<form>c"],
    ["nested tables", "<table><tr><td><table><tr><td>a</table><td>b</table>"],
    ["really deep blocks", "<div>".repeat(150)],
    ["really deep inline elements", "<span><b>a ".repeat(150)],
    ["lists really nested", "<ul><li>".repeat(80)],
    ["tables inside cells", "<table><tr><td>".repeat(40)],
  ])("counts %s as the browser's parser nests them", (_, html) => {
    expect(deepestNesting(html)).toBe(parsedDepth(html));
  });

  it("stops counting once past the limit", () => {
    expect(deepestNesting("<div>".repeat(100_000), 100)).toBe(101);
    expect(deepestNesting(`<ul>${"<li>a".repeat(100_000)}`, 100)).toBe(2);
  });
});
