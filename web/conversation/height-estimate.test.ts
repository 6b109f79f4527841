import { describe, expect, it } from "vitest";
import { createHeightEstimate } from "./height-estimate";

const text = (length: number, breaks = 0) => "x".repeat(length - breaks) + "\n".repeat(breaks);

describe("height estimate", () => {
  it("answers the fallback until a message was drawn", () => {
    expect(createHeightEstimate(128).estimate(text(500))).toBe(128);
    expect(createHeightEstimate(128).typical()).toBe(128);
  });

  it("learns the height per character and per line break", () => {
    const guess = createHeightEstimate(128);
    // 40 px of chrome, a 20-px line per 100 characters, 10 px more per break.
    const height = (length: number, breaks: number) => 40 + (20 * length) / 100 + 10 * breaks;
    for (const [index, [length, breaks]] of [
      [100, 0],
      [300, 1],
      [200, 4],
      [800, 2],
      [500, 6],
    ].entries()) {
      guess.learn(`m${index}`, text(length, breaks), height(length, breaks));
    }
    expect(guess.estimate(text(1000, 3))).toBe(height(1000, 3));
  });

  it.each([
    { case: "all texts alike in breaks", samples: [[100, 200], [300, 400]], asked: 200, expected: 300 },
    { case: "all texts alike", samples: [[100, 200], [100, 300]], asked: 900, expected: 250 },
  ])("falls back to a simpler fit when $case", ({ samples, asked, expected }) => {
    const guess = createHeightEstimate(128);
    samples.forEach(([length, height], index) => guess.learn(`m${index}`, text(length), height));
    expect(guess.estimate(text(asked))).toBe(expected);
  });

  it("keeps one height per message, the latest, and drops a message it forgets", () => {
    const guess = createHeightEstimate(128);
    guess.learn("a", text(100), 60);
    guess.learn("a", text(100), 100);
    guess.learn("b", text(100), 200);
    expect(guess.typical()).toBe(150);
    guess.forget("b");
    expect(guess.typical()).toBe(100);
  });

  it("never guesses below the lowest message drawn", () => {
    const guess = createHeightEstimate(128);
    guess.learn("a", text(100), 112);
    guess.learn("b", text(1000), 400);
    expect(guess.estimate(text(1))).toBe(112);
  });
});
