// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { MARKS_DRAWN_TOGETHER, markRunParts, splitMarkRuns } from "./mark-runs";

const ACUTE = "\u0301";
// A combining mark outside the Basic Multilingual Plane: two code units each.
const MUSICAL_STEM = "\u{1d165}";
const longestRun = (part: string) => Math.max(0, ...(part.match(/\p{M}+/gu) ?? []).map((run) => Array.from(run).length));

describe("markRunParts", () => {
  it.each([
    ["prose", "The tide turns, slow and grey."],
    ["a letter with as many marks as are drawn together", `a${ACUTE.repeat(MARKS_DRAWN_TOGETHER)} b`],
    ["marks spread over many letters", `a${ACUTE.repeat(20)}`.repeat(500)],
  ])("leaves %s whole", (_, text) => {
    expect(markRunParts(text)).toEqual([text]);
  });

  it.each([
    ["one mark too many", `x a${ACUTE.repeat(MARKS_DRAWN_TOGETHER + 1)} y`, 2],
    ["a letter with 20,000 marks", `a${ACUTE.repeat(20_000)}`, Math.ceil(20_000 / MARKS_DRAWN_TOGETHER)],
    ["marks of two code units each", `a${MUSICAL_STEM.repeat(100)}`, 4],
    ["two long runs with text between", `a${ACUTE.repeat(45)} and e${ACUTE.repeat(45)}.`, 3],
  ])("cuts %s after every 30 marks of the run, keeping every character", (_, text, parts) => {
    const cut = markRunParts(text);
    expect(cut.join("")).toBe(text);
    expect(cut).toHaveLength(parts);
    expect(cut.every((part) => longestRun(part) <= MARKS_DRAWN_TOGETHER && !/^[\udc00-\udfff]|[\ud800-\udbff]$/.test(part))).toBe(true);
  });
});

describe("splitMarkRuns", () => {
  it("puts a long run of marks into text nodes of its own, the element's text as it was", () => {
    const text = `a${ACUTE.repeat(20_000)}`;
    const element = document.createElement("div");
    element.innerHTML = "<p>Before</p><p></p><p>after <em>that</em></p>";
    element.children[1]!.textContent = text;
    const untouched = [element.children[0]!.firstChild, element.children[2]!.firstChild];
    splitMarkRuns(element);
    const runs = element.children[1]!.childNodes;
    expect(element.children[1]!.textContent).toBe(text);
    expect(runs).toHaveLength(Math.ceil(20_000 / MARKS_DRAWN_TOGETHER));
    expect(Array.from(runs).every((node) => node.nodeType === Node.TEXT_NODE && longestRun(node.textContent!) <= MARKS_DRAWN_TOGETHER)).toBe(true);
    expect([element.children[0]!.firstChild, element.children[2]!.firstChild]).toEqual(untouched);
  });
});
