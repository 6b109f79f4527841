import { describe, expect, it } from "vitest";
import { effectScope, nextTick, ref } from "vue";
import { useFramedHtml } from "./use-framed-html";

function framedHtml(format: (text: string) => string | Promise<string> = (value) => `<p>${value}</p>`) {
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
        return format(value);
      },
      plain: (value) => `<p class="plain">${value}</p>`,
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

  it("keeps a normal message formatted from the first frame on when the formatting comes back within it", async () => {
    const { html, drawFrame } = framedHtml(async (value) => `<p>${value}</p>`);
    await Promise.resolve();
    drawFrame();
    expect(html.value).toBe("<p>a</p>");
    drawFrame();
    expect(html.value).toBe("<p>a</p>");
  });

  it("shows the text plainly while a slow first formatting is on its way, never blank", async () => {
    const results: ((html: string) => void)[] = [];
    const { html, drawFrame } = framedHtml(() => new Promise((resolve) => results.push(resolve)));
    drawFrame();
    expect(html.value).toBe("");
    drawFrame();
    expect(html.value).toBe('<p class="plain">a</p>');
    results[0]!("<p>a</p>");
    await Promise.resolve();
    expect(html.value).toBe("<p>a</p>");
  });

  it("keeps the last result while one formatting runs, then formats the latest text once", async () => {
    const results: ((html: string) => void)[] = [];
    const { text, html, formatted, drawFrame } = framedHtml((value) =>
      value === "a" ? `<p>${value}</p>` : new Promise((resolve) => results.push(resolve)),
    );
    text.value = "ab";
    await nextTick();
    drawFrame();
    for (const part of ["abc", "abcd"]) {
      text.value = part;
      await nextTick();
      drawFrame();
    }
    expect(html.value).toBe("<p>a</p>");
    expect(formatted).toEqual(["a", "ab"]);
    results[0]!("<p>ab</p>");
    await Promise.resolve();
    expect(html.value).toBe("<p>ab</p>");
    drawFrame();
    expect(formatted).toEqual(["a", "ab", "abcd"]);
  });
});
