import { Marked } from "marked";
import { markedSmartypants } from "marked-smartypants";
import { describe, expect, it } from "vitest";
import { markdownToHtml, mayStartSetextHeading } from "./markdown-html";

// The parser as the library ships it, every text through its own heading rule.
const library = new Marked({ breaks: true }).use(markedSmartypants({ config: "q" }));
const libraryHtml = (text: string) =>
  (library.parse(text, { breaks: true, async: false }) as string).replace(/&#8220;((?:(?!<br>)[^\n])*?)&#8221;/g, "<q>$1</q>");

describe("headings underlined by = or -", () => {
  it.each([
    ["heading", "Title\n==="],
    ["second level, trailing spaces and a tab", "Title\n--- \t\nText"],
    ["heading over two lines", "One\ntwo\n  ==\n\nAfter"],
    ["underline indented too far is text", "Title\n    ==="],
    ["underline after a blank line is a rule", "Title\n\n---"],
    ["blank line of spaces before the underline", "Title\n  \t\n==="],
    ["underline in a later paragraph", "First.\n\nSecond\n---"],
    ["in a quote", "> Title\n> ---\n\nText"],
    ["in a list item", "- Title\n  ---\n- next"],
    ["after a link definition", "[a]: http://example.com\nTitle\n==="],
    ["a lone underline", "==="],
    ["dashes that are a rule", "Text\n\n- - -"],
    ["line separator in the heading", "Ti\u2028tle\n==="],
    ["role-play prose", '*She nods.* "Come in," she says.\n\nIt\'s late --- the lamps are lit.'],
  ])("%s: the same HTML as the library's own rule", (_, text) => {
    expect(markdownToHtml(text)).toBe(libraryHtml(text));
  });

  it("gives the library's HTML for texts built at random from the pieces that matter", () => {
    const pieces = ["Title", "===", "---", "  ==", "    ==", "\t--", "- item", "> quote", "> ---", "# h", "1. one", "[a]: http://x", "text *em*", "| a |", "|---|", "```", "<div>", "***", " ", "\n", " \n", "\t\n", "\u2028"];
    let seed = 7;
    const pick = () => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return pieces[(seed >>> 8) % pieces.length]!;
    };
    for (let round = 0; round < 3000; round += 1) {
      const text = Array.from({ length: 1 + (round % 7) }, () => pick() + (seed & 1 ? "\n" : "")).join("");
      expect(markdownToHtml(text), JSON.stringify(text)).toBe(libraryHtml(text));
    }
  });

  it.each([
    ["Title\n===", true],
    ["Title\n  -- \nmore", true],
    ["Title\n    ===", false],
    ["Title\n\n===", false],
    ["Title\n \t\n---", false],
    ["Plain prose, no underline.\nAnother line.", false],
  ])("%j may start one: %s", (text, expected) => {
    expect(mayStartSetextHeading(text)).toBe(expected);
  });
});
