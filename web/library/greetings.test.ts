import { describe, expect, it } from "vitest";
import { addGreeting, nextGreeting, previousGreeting, removeGreeting, type GreetingEditor } from "./greetings";

const editor = (count: number, index: number): GreetingEditor => ({
  greetings: Array.from({ length: count }, (_, i) => `g${i + 1}`),
  index,
});

describe("greeting editor", () => {
  it.each([
    { name: "next from the last wraps to the first", start: editor(3, 2), step: nextGreeting, index: 0, left: ["g1", "g2", "g3"] },
    { name: "previous from the first wraps to the last", start: editor(3, 0), step: previousGreeting, index: 2, left: ["g1", "g2", "g3"] },
    { name: "removing the last shows the new last", start: editor(3, 2), step: (e: GreetingEditor) => removeGreeting(e, 2), index: 1, left: ["g1", "g2"] },
    { name: "removing the first shows the former second", start: editor(3, 0), step: (e: GreetingEditor) => removeGreeting(e, 0), index: 0, left: ["g2", "g3"] },
    { name: "removing the only one hides the editor", start: editor(1, 0), step: (e: GreetingEditor) => removeGreeting(e, 0), index: -1, left: [] },
    { name: "adding shows the new empty greeting", start: editor(2, 0), step: addGreeting, index: 2, left: ["g1", "g2", ""] },
    { name: "adding to an empty list shows position 0", start: editor(0, -1), step: addGreeting, index: 0, left: [""] },
  ])("$name", ({ start, step, index, left }) => {
    step(start);
    expect(start).toEqual({ greetings: left, index });
  });
});
