// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { createLongRunReveal } from "./long-run-reveal";
import { LONG_RUN, breakLongRuns } from "./long-words";

function frames() {
  const waiting = new Map<number, () => void>();
  let next = 0;
  return {
    requestFrame: (callback: () => void) => {
      next += 1;
      waiting.set(next, callback);
      return next;
    },
    cancelFrame: (handle: number) => waiting.delete(handle),
    run(): boolean {
      const callbacks = [...waiting.values()];
      waiting.clear();
      for (const callback of callbacks) callback();
      return callbacks.length > 0;
    },
  };
}

function shown(html: string): HTMLElement {
  const element = document.createElement("div");
  element.innerHTML = html;
  return element;
}

const RUN = "x".repeat(LONG_RUN * 3);
const BUDGET = LONG_RUN * 2;

describe("createLongRunReveal", () => {
  it("puts long runs in place a budget of characters a frame, in order, until the content is whole", () => {
    const html = `<p>Some prose first.</p><p class="a long-run">${RUN}</p><pre><code class="long-run">start${RUN}</code></pre><p>and prose after</p>`;
    const element = shown(html);
    const frame = frames();
    let growing = 0;
    const reveal = createLongRunReveal({ budget: BUDGET, beforeGrowing: () => (growing += 1), ...frame });

    reveal.reveal(breakLongRuns(element));
    const longTexts = () => [element.querySelector("p.a")!.textContent!.length, element.querySelector("code")!.textContent!.length];
    expect(element.children[0]!.textContent).toBe("Some prose first.");
    expect(element.children[3]!.textContent).toBe("and prose after");
    expect(longTexts()).toEqual([BUDGET, 0]);
    expect(growing).toBe(0);

    const seen = [longTexts()];
    while (frame.run()) seen.push(longTexts());
    expect(seen).toEqual([
      [BUDGET, 0],
      [RUN.length, BUDGET - (RUN.length - BUDGET)],
      [RUN.length, RUN.length],
      [RUN.length, RUN.length + 5],
    ]);
    expect(growing).toBe(3);
    expect(element.innerHTML).toBe(html);
  });

  it("leaves prose, and runs below the limit, in place at once, as breakLongRuns finds none in them", () => {
    const html = `<p>${"word ".repeat(4000)}</p><p>${"y".repeat(LONG_RUN - 1)}</p>`;
    const element = shown(html);
    const frame = frames();
    createLongRunReveal({ budget: 10, ...frame }).reveal(breakLongRuns(element));
    expect(element.innerHTML).toBe(html);
    expect(frame.run()).toBe(false);
  });

  it("takes a bare text node as well as one inside an element", () => {
    const element = shown(RUN);
    const frame = frames();
    createLongRunReveal({ budget: BUDGET, ...frame }).reveal(breakLongRuns(element));
    expect(element.textContent).toHaveLength(BUDGET);
    while (frame.run());
    expect(element.textContent).toBe(RUN);
  });

  it("ends an earlier reveal when asked for a new one, or to stop", () => {
    const first = shown(`<p>${RUN}</p>`);
    const second = shown(`<p>${RUN}</p>`);
    const frame = frames();
    const reveal = createLongRunReveal({ budget: BUDGET, ...frame });
    reveal.reveal(breakLongRuns(first));
    reveal.reveal(breakLongRuns(second));
    while (frame.run());
    expect(first.textContent).toHaveLength(BUDGET);
    expect(second.textContent).toBe(RUN);

    const third = shown(`<p>${RUN}</p>`);
    reveal.reveal(breakLongRuns(third));
    reveal.stop();
    expect(frame.run()).toBe(false);
    expect(third.textContent).toHaveLength(BUDGET);
  });
});
