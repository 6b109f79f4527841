import { describe, expect, it } from "vitest";
import { effectScope, nextTick, ref } from "vue";
import { useFramedHtml } from "./use-framed-html";

function framedHtml() {
  const text = ref("a");
  const formatted: string[] = [];
  const frames = new Map<number, () => void>();
  let handles = 0;
  const scope = effectScope();
  const html = scope.run(() =>
    useFramedHtml({
      text: () => text.value,
      format: (value) => {
        formatted.push(value);
        return `<p>${value}</p>`;
      },
      requestFrame: (callback) => {
        frames.set(++handles, callback);
        return handles;
      },
      cancelFrame: (handle) => frames.delete(handle),
    }),
  )!;
  const drawFrame = () => {
    const pending = [...frames.values()];
    frames.clear();
    for (const callback of pending) callback();
  };
  return { text, formatted, frames, scope, html, drawFrame };
}

describe("useFramedHtml", () => {
  it("formats the first text at once, then at most once per frame with the latest text", async () => {
    const { text, formatted, html, drawFrame } = framedHtml();
    expect(html.value).toBe("<p>a</p>");
    for (const part of ["ab", "abc", "abcd"]) {
      text.value = part;
      await nextTick();
    }
    expect(html.value).toBe("<p>a</p>");
    drawFrame();
    expect(html.value).toBe("<p>abcd</p>");
    drawFrame();
    text.value = "abcde";
    await nextTick();
    drawFrame();
    expect(formatted).toEqual(["a", "abcd", "abcde"]);
  });

  it("drops a pending frame when its owner goes away", async () => {
    const { text, frames, scope, formatted } = framedHtml();
    text.value = "b";
    await nextTick();
    expect(frames.size).toBe(1);
    scope.stop();
    expect(frames.size).toBe(0);
    expect(formatted).toEqual(["a"]);
  });
});
