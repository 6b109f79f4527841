import { describe, expect, it } from "vitest";
import { createIncrementalMarkdown, settledLength } from "./incremental-markdown";
import { markdownToHtml } from "./markdown-html";

// Replies as models write them, with the constructs whose meaning a later line can change.
const documents: Record<string, string> = {
  "role-play prose": [
    '*She looks up from the map.* "You\'re late," she says. "The tide won\'t wait."',
    "",
    "He shrugs. 'Tides never do.'",
    "",
    '"Then we row," she said, and — after a pause — "quickly."',
    "",
    "***",
    "",
    "The boat rocks. *Water slaps the hull.* **Nobody speaks.**",
  ].join("\n"),
  "lists that turn loose and nest": [
    "Things to pack:",
    "",
    "- rope",
    "- lantern",
    "",
    "- bread",
    "  with butter",
    "",
    "  and cheese",
    "",
    "1. first",
    "2. second",
    "",
    "3. third",
    "",
    "Done.",
    "",
    "* star list",
    "+ plus list",
    "",
    "After the lists.",
  ].join("\n"),
  "code fences and indented code": [
    "Here is the code:",
    "",
    "```ts",
    "const a = 1;",
    "",
    "function f() {",
    '  return "quoted";',
    "}",
    "```",
    "",
    "    indented code",
    "",
    "    more indented code",
    "",
    "~~~",
    "tilde fence",
    "~~~",
    "",
    "Text after `inline code` and ``double`` ticks.",
  ].join("\n"),
  "setext and atx headings": [
    "Chapter One",
    "===========",
    "",
    "Some text",
    "over two lines",
    "---",
    "",
    "# Heading",
    "",
    "Paragraph",
    "",
    "===",
    "",
    "## Second ##",
    "Para right after",
    "-",
  ].join("\n"),
  "tables": [
    "| Name | Role |",
    "| --- | :---: |",
    "| Ann | guide |",
    "| Bob | *cook* |",
    "",
    "Between tables.",
    "",
    "a | b",
    "--|--",
    "1 | 2",
    "",
    "| not | a table |",
    "",
    "End.",
  ].join("\n"),
  "block quotes": [
    "> A quote",
    "continued lazily",
    "",
    "> Another quote",
    "> > nested",
    "",
    "Reply to it.",
    "",
    "> - a list in a quote",
    "> - second",
    "",
    "> ```",
    "> code in a quote",
    "> ```",
    "",
    "Last words.",
  ].join("\n"),
  "html, links and definitions": [
    "<div>",
    "",
    "inside a div",
    "",
    "</div>",
    "",
    "<!-- a comment",
    "",
    "still the comment -->",
    "",
    "See [the site][site] and [inline](https://example.com \"title\").",
    "",
    "<details><summary>More</summary>",
    "",
    "Hidden text.",
    "",
    "</details>",
    "",
    "[site]: https://example.org",
    "",
    "Final line with <b>bold",
    "",
    "and more</b>.",
  ].join("\n"),
};

/** Lengths a streaming reply passes through: every length for the first stretch, then uneven steps. */
function streamedLengths(length: number): number[] {
  const lengths: number[] = [];
  let seed = length;
  for (let at = 0; at < length; ) {
    lengths.push(at);
    seed = (seed * 1103515245 + 12345) % 2147483648;
    at += at < 200 ? 1 : 1 + (seed % 23);
  }
  lengths.push(length);
  return lengths;
}

describe("incremental Markdown", () => {
  it.each(Object.entries(documents))("formats every streamed beginning of %s exactly as the whole", (_name, document) => {
    const format = createIncrementalMarkdown();
    for (const length of streamedLengths(document.length)) {
      const text = document.slice(0, length);
      expect(format(text), JSON.stringify(text)).toBe(markdownToHtml(text));
    }
  });

  it("formats all documents streamed one after another into one formatter, and shown again, as the whole", () => {
    const format = createIncrementalMarkdown();
    const all = Object.values(documents);
    for (const document of [...all, ...all.reverse()]) {
      for (const length of streamedLengths(document.length).filter((_, index) => index % 7 === 0)) {
        const text = document.slice(0, length);
        expect(format(text)).toBe(markdownToHtml(text));
      }
      expect(format(document)).toBe(markdownToHtml(document));
    }
  });

  it.each([
    ["complete paragraphs", "One.\n\nTwo.\n\nThree", "One.\n\nTwo.\n\n".length],
    ["a list, which a later item could still join", "- a\n\n1. b\n\nmore", 0],
    ["a line ending with no blank line", "One.\nTwo.", 0],
    ["a link definition anywhere", "One.\n\nTwo [x].\n\n[x]: /y", 0],
  ])("splits %s only where later text cannot change it", (_name, text, length) => {
    expect(settledLength(text)).toBe(length);
  });
});
