// @vitest-environment happy-dom
import { mount } from "@vue/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { h, nextTick } from "vue";
import CardMenu from "./CardMenu.vue";
import { rememberFocus, type FocusReturn } from "./focus-return";

afterEach(() => {
  document.body.innerHTML = "";
});

const byId = (id: string) => document.getElementById(id)!;

/** A card menu between two other controls of the page, and a dialog; `seenByEntry` is what held the focus when the entry acted. */
function mountMenu(props: { lazy?: boolean } = {}) {
  document.body.innerHTML = `<input id="before"><div id="card"></div><dialog><button id="in-dialog">Cancel</button></dialog>`;
  const seenByEntry: (Element | null)[] = [];
  const menu = mount(CardMenu, {
    props,
    slots: { default: () => h("li", h("button", { type: "button", onClick: () => seenByEntry.push(document.activeElement) }, "Delete")) },
    attachTo: byId("card"),
  });
  const button = menu.get<HTMLElement>('[title="More options"]');
  const shut = () => menu.get(".dropdown").classes().includes("dropdown-close");
  return { menu, button, shut, seenByEntry };
}

describe("card menu", () => {
  it("shuts on a pick and hands the focus to its button before the entry acts", async () => {
    const { menu, button, shut, seenByEntry } = mountMenu();
    button.element.focus();
    await menu.get("li button").trigger("click");
    expect(seenByEntry).toEqual([button.element]);
    expect(document.activeElement).toBe(button.element);
    expect(shut()).toBe(true);
    expect(button.attributes("data-focus-group")).toBe("card-menu");
  });

  /** Mounts a menu, picks its entry, and puts the focus in the dialog the entry opened. */
  async function afterPick() {
    const parts = mountMenu();
    parts.button.element.focus();
    const focusReturn = rememberFocus(document);
    await parts.menu.get("li button").trigger("click");
    byId("in-dialog").focus();
    return { ...parts, focusReturn };
  }

  it.each<[string, (parts: { button: HTMLElement; focusReturn: FocusReturn }) => unknown]>([
    ["handed back as the dialog closes", ({ focusReturn }) => focusReturn.handBack(document.querySelector("dialog")!)],
    ["moved there from the dialog's own button", ({ button }) => button.focus()],
  ])("stays shut when the focus comes back to its button %s", async (_, comeBack) => {
    const { button, shut, focusReturn } = await afterPick();
    comeBack({ button: button.element, focusReturn });
    await nextTick();
    expect(document.activeElement).toBe(button.element);
    expect(shut()).toBe(true);
  });

  it("opens again, once shut, on Enter, Space, a click on its button, or a focus from another control of the page", async () => {
    const { menu, button, shut } = mountMenu();
    const ways: [string, () => unknown][] = [
      ["Enter", () => button.trigger("keydown", { key: "Enter" })],
      ["Space", () => button.trigger("keydown", { key: " " })],
      ["a click", () => button.trigger("click")],
      ["a focus from another control", () => (byId("before").focus(), button.element.focus())],
    ];
    for (const [way, open] of ways) {
      button.element.focus();
      await menu.get("li button").trigger("click");
      expect(shut(), way).toBe(true);
      await open();
      await nextTick();
      expect(shut(), way).toBe(false);
    }
  });

  it("stays shut when the focus is handed to it because the card whose menu opened a dialog went", async () => {
    document.body.innerHTML = `<main id="main"><div id="gone"></div><div id="next"></div></main>`;
    const [gone, next] = ["gone", "next"].map((id) => mount(CardMenu, { slots: { default: () => h("li", h("button", "Delete")) }, attachTo: byId(id) }));
    gone!.get<HTMLElement>('[title="More options"]').element.focus();
    await gone!.get("li button").trigger("click");
    const focusReturn = rememberFocus(document);
    byId("gone").remove();

    focusReturn.handBack();
    await nextTick();
    expect(document.activeElement).toBe(next!.get('[title="More options"]').element);
    expect(next!.get(".dropdown").classes()).toContain("dropdown-close");
  });

  it("builds its entries only once first focused when lazy", async () => {
    const { menu, button } = mountMenu({ lazy: true });
    expect(menu.find("li").exists()).toBe(false);
    await button.trigger("focusin");
    expect(menu.find("li button").text()).toBe("Delete");
  });
});
