// @vitest-environment happy-dom
import { mount } from "@vue/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { defineComponent, h, nextTick, ref, useTemplateRef } from "vue";
import { useMessageAreaKeys } from "./use-message-area-keys";

/** A message area with a message's button in it while `shown` says so, and a composer below it. */
async function mountPage() {
  const shown = ref(true);
  const frames: (() => void)[] = [];
  // What the composer's handler answered for each key: whether it took it.
  const taken: boolean[] = [];
  const Page = defineComponent({
    setup() {
      const { pageFromComposer } = useMessageAreaKeys({ area: useTemplateRef<HTMLElement>("area"), requestFrame: (callback) => frames.push(callback) });
      return () =>
        h("div", [
          h("div", { ref: "area", tabindex: -1, "data-role": "area" }, [shown.value ? h("button", { "data-role": "copy" }, "Copy") : null]),
          h("div", { contenteditable: "plaintext-only", "data-role": "composer", onKeydown: (event: KeyboardEvent) => taken.push(pageFromComposer(event)) }, "abc"),
        ]);
    },
  });
  const page = mount(Page, { attachTo: document.body });
  await nextTick();
  const element = (role: string) => page.get<HTMLElement>(`[data-role=${role}]`).element;
  const drawFrame = () => frames.splice(0).forEach((callback) => callback());
  return { shown, element, drawFrame, taken };
}

const press = (target: HTMLElement, key: string) => target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));

afterEach(() => document.body.replaceChildren());

describe("useMessageAreaKeys", () => {
  it("gives the area the focus when the control holding it goes, and when a button in it is given a scrolling key", async () => {
    const { shown, element } = await mountPage();
    element("copy").focus();
    press(element("copy"), " ");
    expect(document.activeElement).toBe(element("copy"));
    press(element("copy"), "ArrowDown");
    expect(document.activeElement).toBe(element("area"));

    element("copy").focus();
    shown.value = false;
    await nextTick();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(document.activeElement).toBe(element("area"));
  });

  it("lends the area the focus for Page Up and Page Down pressed in the composer, and gives it back with the caret before the next frame", async () => {
    const { element, drawFrame, taken } = await mountPage();
    const composer = element("composer");
    composer.focus();
    const range = document.createRange();
    range.setStart(composer.firstChild!, 1);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);

    press(composer, "ArrowUp");
    expect(document.activeElement).toBe(composer);
    press(composer, "PageUp");
    expect(document.activeElement).toBe(element("area"));
    drawFrame();
    expect(document.activeElement).toBe(composer);
    const caret = document.getSelection()!.getRangeAt(0);
    expect([caret.startContainer, caret.startOffset]).toEqual([composer.firstChild, 1]);
    expect(taken).toEqual([false, true]);
  });
});
