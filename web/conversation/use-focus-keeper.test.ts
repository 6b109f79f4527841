// @vitest-environment happy-dom
import { mount } from "@vue/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { defineComponent, h, nextTick, ref, useTemplateRef } from "vue";
import { useFocusKeeper } from "./use-focus-keeper";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A container holding a button while `shown` says so, beside a field outside it; `taken` counts the catches. */
async function mountKept() {
  const shown = ref(true);
  let taken = 0;
  const Page = defineComponent({
    setup() {
      useFocusKeeper({ container: useTemplateRef<HTMLElement>("container"), takeFocus: () => (taken += 1) });
      return () =>
        h("div", [
          h("div", { ref: "container", tabindex: -1, "data-role": "container" }, [
            shown.value ? h("button", { "data-role": "inside" }, "Next") : null,
            h("button", { "data-role": "other" }, "Regenerate"),
          ]),
          h("input", { "data-role": "outside" }),
        ]);
    },
  });
  const page = mount(Page, { attachTo: document.body });
  // Its listeners go on once the container is rendered.
  await nextTick();
  const element = (role: string) => page.get<HTMLElement>(`[data-role=${role}]`).element;
  return { page, shown, element, taken: () => taken };
}

afterEach(() => document.body.replaceChildren());

describe("useFocusKeeper", () => {
  it("catches the focus when the control holding it inside is removed, once", async () => {
    const { shown, element, taken } = await mountKept();
    element("inside").focus();
    shown.value = false;
    await nextTick();
    await settle();
    expect(taken()).toBe(1);
    shown.value = true;
    await nextTick();
    await settle();
    expect(taken()).toBe(1);
  });

  it("leaves a focus that moved elsewhere, or stayed, alone when controls inside go", async () => {
    const { shown, element, taken } = await mountKept();
    element("inside").focus();
    element("outside").focus();
    shown.value = false;
    await nextTick();
    await settle();
    shown.value = true;
    await nextTick();
    element("other").focus();
    shown.value = false;
    await nextTick();
    await settle();
    expect(taken()).toBe(0);
    expect(document.activeElement).toBe(element("other"));
  });

  it("catches the focus of a control hidden while it held it, not of one left by a click beside the controls", async () => {
    const { element, taken } = await mountKept();
    const inside = element("inside");
    inside.focus();
    // What the webview does for a control that stays as it was: the focus goes to the body.
    inside.blur();
    await settle();
    expect(taken()).toBe(0);

    inside.focus();
    inside.getClientRects = () => [] as unknown as DOMRectList;
    inside.blur();
    await settle();
    expect(taken()).toBe(1);
  });
});
