import { describe, expect, it } from "vitest";
import { findFieldAction, isFindShortcut, keptMatch, matchCounter, matchIndices, stepMatch } from "./find-in-chat";

const messages = ["The Harbour at night", "no match here", "harbour lights", "   ", "Reasoning only"].map((content) => ({ content }));

describe("matching", () => {
  it.each([
    ["harbour", [0, 2]],
    ["HARBOUR", [0, 2]],
    ["r l", [2]],
    ["   ", []],
    ["", []],
    [" at ", [0]],
    ["absent", []],
  ])("%j finds %j", (query, expected) => {
    expect(matchIndices(messages, query)).toEqual(expected);
  });

  it("sees a message's text change", () => {
    const chat = [{ content: "before" }];
    expect(matchIndices(chat, "after")).toEqual([]);
    chat[0]!.content = "after";
    expect(matchIndices(chat, "after")).toEqual([0]);
  });

  it.each([
    [0, 3, 1, 1],
    [2, 3, 1, 0],
    [0, 3, -1, 2],
    [0, 0, 1, 0],
  ] as const)("from %i of %i a step of %i lands on %i", (current, count, step, expected) => {
    expect(stepMatch(current, count, step)).toBe(expected);
  });
});

describe("the current match after the matches change", () => {
  it.each([
    { name: "a new query starts at the first", previous: { ids: ["a", "b"], current: 1, query: "x" }, next: { ids: ["a", "b"], query: "xy" }, expected: { current: 0, moved: true } },
    { name: "a streaming reply keeps the current one", previous: { ids: ["a", "b"], current: 1, query: "x" }, next: { ids: ["a", "b", "c"], query: "x" }, expected: { current: 1, moved: false } },
    { name: "a removed message before it keeps it", previous: { ids: ["a", "b"], current: 1, query: "x" }, next: { ids: ["b"], query: "x" }, expected: { current: 0, moved: false } },
    { name: "a current one that stops matching goes to the first", previous: { ids: ["a", "b"], current: 1, query: "x" }, next: { ids: ["a"], query: "x" }, expected: { current: 0, moved: true } },
    { name: "the first matches of a search go to the first", previous: { ids: [], current: 0, query: "x" }, next: { ids: ["c"], query: "x" }, expected: { current: 0, moved: true } },
  ])("$name", ({ previous, next, expected }) => {
    expect(keptMatch(previous, next)).toEqual(expected);
  });
});

describe("keys and counter", () => {
  const key = (init: Partial<KeyboardEvent>) => ({ key: "", shiftKey: false, ctrlKey: false, altKey: false, metaKey: false, ...init });

  it.each([
    [{ key: "f", ctrlKey: true }, true],
    [{ key: "f", metaKey: true }, true],
    [{ key: "F", ctrlKey: true, shiftKey: true }, false],
    [{ key: "f" }, false],
  ])("shortcut %j: %s", (init, expected) => {
    expect(isFindShortcut(key(init))).toBe(expected);
  });

  it.each([
    [{ key: "Escape" }, "close"],
    [{ key: "Enter" }, "next"],
    [{ key: "Enter", shiftKey: true }, "previous"],
    [{ key: "Enter", shiftKey: true, ctrlKey: true }, "previous"],
    [{ key: "Enter", ctrlKey: true }, undefined],
    [{ key: "Enter", altKey: true }, undefined],
    [{ key: "a" }, undefined],
  ])("field key %j: %s", (init, expected) => {
    expect(findFieldAction(key(init))).toBe(expected);
  });

  it.each([
    [1, 5, "x", "2 / 5"],
    [0, 0, "   ", "No results"],
    [0, 0, "", ""],
  ])("counter at %i of %i for %j", (current, count, query, expected) => {
    expect(matchCounter(current, count, query)).toBe(expected);
  });
});
