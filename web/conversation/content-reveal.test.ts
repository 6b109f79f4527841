// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { createContentReveal } from "./content-reveal";
import { createFrameWork } from "./frame-work";
import { LONG_RUN, breakLongRuns } from "./long-words";

function frames() {
  const waiting: (() => void)[] = [];
  const requestFrame = (callback: () => void) => waiting.push(callback);
  return {
    work: createFrameWork({ requestFrame, later: (callback) => callback(), viewBottom: () => 0 }),
    /** Runs the frames asked for; answers whether there were any. */
    run(): boolean {
      const callbacks = waiting.splice(0);
      for (const callback of callbacks) callback();
      return callbacks.length > 0;
    },
  };
}

/** What `patchInnerHtml` hands on for an empty element: the parsed nodes, and the texts holding long runs. */
function parsed(html: string): { nodes: Node[]; longTexts: Text[] } {
  const container = document.createElement("div");
  container.innerHTML = html;
  return { longTexts: breakLongRuns(container), nodes: Array.from(container.childNodes) };
}

const RUN = "x".repeat(LONG_RUN * 3);
const BUDGET = LONG_RUN * 2;

describe("createContentReveal", () => {
  it("puts long runs in place a budget of characters a frame, in order, until the content is whole", () => {
    const html = `<p>Some prose first.</p><p class="a long-run">${RUN}</p><pre><code class="long-run">start${RUN}</code></pre><p>and prose after</p>`;
    const element = document.createElement("div");
    const frame = frames();
    let growing = 0;
    const reveal = createContentReveal({ budget: BUDGET, beforeGrowing: () => (growing += 1), work: frame.work });
    const { nodes, longTexts } = parsed(html);

    reveal.reveal(element, nodes, longTexts);
    const longTextsShown = () => [element.querySelector("p.a")?.textContent?.length, element.querySelector("code")?.textContent?.length];
    expect(element.children[0]!.textContent).toBe("Some prose first.");
    expect(element.children[3]!.textContent).toBe("and prose after");
    expect(longTextsShown()).toEqual([BUDGET, 0]);
    expect(growing).toBe(0);

    const seen = [longTextsShown()];
    while (frame.run()) seen.push(longTextsShown());
    expect(seen).toEqual([
      [BUDGET, 0],
      [RUN.length, BUDGET - (RUN.length - BUDGET)],
      [RUN.length, RUN.length],
      [RUN.length, RUN.length + 5],
    ]);
    expect(growing).toBe(3);
    expect(element.innerHTML).toBe(html);
  });

  it("leaves texts of blocks not handed on alone, and takes a bare text node as well as one inside an element", () => {
    const element = document.createElement("div");
    element.innerHTML = `<p class="long-run">${RUN}</p>`;
    const frame = frames();
    const kept = breakLongRuns(element);
    const { nodes, longTexts } = parsed(RUN);
    createContentReveal({ budget: BUDGET, work: frame.work }).reveal(element, nodes, [...kept, ...longTexts]);
    expect(element.textContent).toHaveLength(RUN.length + BUDGET);
    while (frame.run());
    expect(element.textContent).toBe(RUN + RUN);
  });

  it("ends an earlier reveal when asked for a new one, or to stop", () => {
    const first = document.createElement("div");
    const second = document.createElement("div");
    const frame = frames();
    const reveal = createContentReveal({ budget: BUDGET, work: frame.work });
    const content = () => parsed(`<p>${RUN}</p><p>after</p>`);
    const earlier = content();
    reveal.reveal(first, earlier.nodes, earlier.longTexts);
    const next = content();
    reveal.reveal(second, next.nodes, next.longTexts);
    while (frame.run());
    expect(first.textContent).toHaveLength(BUDGET + "after".length);
    expect(second.textContent).toBe(`${RUN}after`);

    const third = document.createElement("div");
    const last = content();
    reveal.reveal(third, last.nodes, last.longTexts);
    reveal.stop();
    while (frame.run());
    expect(third.textContent).toHaveLength(BUDGET + "after".length);
  });
});
