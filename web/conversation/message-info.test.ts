import { describe, expect, it } from "vitest";
import { messageInfoLines, swipeCounter } from "./message-info";

describe("messageInfoLines", () => {
  it.each([
    [{ model: "Local / m", timeTaken: 3.14159 }, 0, ["#4", "Local / m", "Time: 3.14s"]],
    [
      { model: "P / m", timeTaken: 1, tokens: 1234, summaryTokens: 56, summaryTimeTaken: 0.5 },
      12345,
      ["#4", "P / m", "Time: 1.00s", "Tokens: 1234", "Summary Tokens: 56", "Summary Time: 0.50s", "Total Tokens: 12,345"],
    ],
    [{ model: "x", timeTaken: 0, tokens: 0, summaryTokens: 0, summaryTimeTaken: 0 }, 0, ["#4", "x", "Time: 0.00s"]],
  ])("writes %j with total %d", (meta, total, lines) => {
    expect(messageInfoLines(meta, 4, total, "en-US")).toEqual(lines);
  });
});

describe("swipeCounter", () => {
  it.each([
    [0, 2, "1 / 3"],
    [2, 2, "3 / 3"],
    [1, 1, "2 / 2"],
  ])("index %d of %d alternatives reads %s", (index, alternatives, text) => {
    expect(swipeCounter(index, alternatives)).toBe(text);
  });
});
