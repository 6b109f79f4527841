import { describe, expect, it } from "vitest";
import { markdownToHtml } from "./markdown-html";
import { createWorkerMarkdown } from "./worker-markdown";

const prose = "A paragraph with *some* emphasis, a [link](https://example.com) and `code`.\n\n";
const table = ["| name | role |", "| --- | --- |", ...Array.from({ length: 800 }, (_, i) => `| Character ${i} | a traveller |`)].join("\n");
const list = Array.from({ length: 1_500 }, (_, i) => `- item number ${i}`).join("\n");

describe("what the formatting worker answers", () => {
  it.each([
    ["long prose", prose.repeat(3_000)],
    ["a long table", table],
    ["a long list", list],
    ["a short run of quote marks", '"'.repeat(2_000)],
    ["lists nested thirty deep", Array.from({ length: 300 }, (_, i) => `${"  ".repeat(i % 30)}- item ${i}`).join("\n")],
    ["HTML closed as it goes", "<span><b>a</b></span> ".repeat(3_000)],
    // End tags that HTML lets be left out: the next item, row or term closes the one before.
    ["list items without end tags", `<ul>\n${"<li>an item\n".repeat(110)}</ul>`],
    ["paragraphs without end tags", "<p>a paragraph\n".repeat(110)],
    ["table cells and rows without end tags", `<table>\n${"<tr><td>a<td>b\n".repeat(40)}</table>`],
    ["table sections without end tags", `<table>\n<thead><tr><th>a<th>b\n<tbody>\n${"<tr><td>a<td>b\n".repeat(40)}</table>`],
    ["options without end tags", `<select>\n${"<option>a choice\n".repeat(110)}</select>`],
    ["definition terms without end tags", `<dl>\n${"<dt>a term\n<dd>its meaning\n".repeat(60)}</dl>`],
  ])("formats %s as the parser does", (_, text) => {
    expect(createWorkerMarkdown()(text)).toBe(markdownToHtml(text));
  });

  it.each([
    ["quote marks", '"'.repeat(100_000)],
    ["emphasis pairs", "*a* ".repeat(25_000)],
    ["block quote markers deeper than the stack", "> ".repeat(20_000)],
    ["HTML openers left open inside one another", "<details><summary>a ".repeat(2_000)],
    ["inline HTML left open inside one another", "<span><b>a ".repeat(2_000)],
    ["blocks left open inside one another", "<div>a ".repeat(2_000)],
    ["lists nested inside list items", "<ul><li>a\n".repeat(150)],
    ["tables inside table cells", "<table><tr><td>a\n".repeat(120)],
    ["table cells, each of a word", `${"| a word ".repeat(400)}|\n${"| - ".repeat(400)}|\n${`${"| a word ".repeat(400)}|\n`.repeat(6)}`],
  ])("gives up on a long run of %s, which would hold up the page", (_, text) => {
    expect(createWorkerMarkdown()(text)).toBeNull();
  });
});
