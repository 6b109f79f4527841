// @vitest-environment happy-dom
import { mount, type VueWrapper } from "@vue/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { nextTick } from "vue";
import FancySelect from "./FancySelect.vue";
import { filterOptions, openingHighlight, stepHighlight } from "./fancy-select";

const options = [
  { label: "Alpha Model", value: "alpha" },
  { label: "Beta", value: "beta" },
  { label: "gamma ALPHA", value: "gamma" },
];

afterEach(() => {
  document.body.innerHTML = "";
});

describe("fancy-select rules", () => {
  it.each([
    ["", ["alpha", "beta", "gamma"]],
    ["alpha", ["alpha", "gamma"]],
    ["ALP", ["alpha", "gamma"]],
    ["zzz", []],
  ])("search %j keeps %j", (search, values) => {
    expect(filterOptions(options, search).map((o) => o.value)).toEqual(values);
  });

  it.each([
    ["beta", 1],
    ["", 0],
    ["gone", 0],
  ])("opening with %j highlights %i", (value, index) => {
    expect(openingHighlight(options, value)).toBe(index);
  });

  it.each([
    [0, 3, 1, 1],
    [2, 3, 1, 0],
    [0, 3, -1, 2],
    [0, 0, 1, 0],
    [0, 0, -1, 0],
  ] as const)("from %i of %i entries, step %i lands on %i", (index, count, step, expected) => {
    expect(stepHighlight(index, count, step)).toBe(expected);
  });
});

describe("fancy-select", () => {
  const mountSelect = (props: Record<string, unknown> = {}) =>
    mount(FancySelect, {
      props: { options, modelValue: "", "onUpdate:modelValue": (value: string) => select.setProps({ modelValue: value }), ...props },
      attachTo: document.body,
    });
  let select: VueWrapper;

  const button = () => select.get("button");
  const searchField = () => select.find<HTMLInputElement>("input[placeholder='Search']");
  const entryTexts = () => select.findAll("li").map((li) => li.text());
  const highlighted = () => select.findAll("li").findIndex((li) => li.classes("bg-base-300"));
  const key = (name: string) => searchField().trigger("keydown", { key: name });

  it("shows the selected option's label, else the placeholder, and a title only when given", async () => {
    select = mountSelect({ modelValue: "beta" });
    expect(button().text()).toBe("Beta");
    expect(button().attributes("title")).toBeUndefined();
    await select.setProps({ modelValue: "stored-but-unlisted", title: "Select generation model" });
    expect(button().text()).toBe("Select an option");
    expect(button().attributes("title")).toBe("Select generation model");
  });

  it("opens on focus with the search field focused and the selected entry highlighted", async () => {
    select = mountSelect({ modelValue: "gamma" });
    await button().trigger("focus");
    await nextTick();
    expect(document.activeElement).toBe(searchField().element);
    expect(entryTexts()).toEqual(["Alpha Model", "Beta", "gamma ALPHA"]);
    expect(highlighted()).toBe(2);
    expect(select.findAll("li")[2]!.find("svg").exists()).toBe(true);
  });

  it("moves the highlight with wrapping, picks with Enter and clears the search on close", async () => {
    select = mountSelect();
    await button().trigger("click");
    await key("ArrowUp");
    expect(highlighted()).toBe(2);
    await key("ArrowDown");
    expect(highlighted()).toBe(0);
    await key("ArrowDown");
    await key("Enter");
    expect(select.emitted("update:modelValue")).toEqual([["beta"]]);
    expect(searchField().exists()).toBe(false);
    expect(button().text()).toBe("Beta");

    await button().trigger("click");
    await searchField().setValue("zzz");
    expect(select.text()).toContain("No results found");
    await key("Enter");
    expect(select.emitted("update:modelValue")).toHaveLength(1);
    await key("Escape");
    await button().trigger("click");
    expect(searchField().element.value).toBe("");
  });

  it("returns the highlight to the top whenever the filtered entries change", async () => {
    select = mountSelect({ modelValue: "beta" });
    await button().trigger("click");
    expect(highlighted()).toBe(1);
    await searchField().setValue("a");
    expect(highlighted()).toBe(0);
    await key("ArrowDown");
    await select.setProps({ options: [...options, { label: "Delta", value: "delta" }] });
    expect(highlighted()).toBe(0);
  });

  it("highlights on pointer entry, picks on mouse press and closes when the search field is left", async () => {
    select = mountSelect();
    await button().trigger("click");
    await select.findAll("li")[2]!.trigger("mouseenter");
    expect(highlighted()).toBe(2);
    await select.findAll("li")[1]!.trigger("mousedown");
    expect(select.emitted("update:modelValue")).toEqual([["beta"]]);
    expect(searchField().exists()).toBe(false);

    await button().trigger("click");
    await searchField().trigger("blur");
    expect(searchField().exists()).toBe(false);
    expect(select.emitted("update:modelValue")).toHaveLength(1);
  });

  it.each([
    ["Enter", () => key("Enter")],
    ["Escape", () => key("Escape")],
    ["a mouse press on an entry", () => select.findAll("li")[1]!.trigger("mousedown")],
  ])("gives the focus back to its closed button after %s in the list", async (_, act) => {
    select = mountSelect();
    await button().trigger("focus");
    await nextTick();
    expect(document.activeElement).toBe(searchField().element);
    await act();
    await nextTick();
    expect(document.activeElement).toBe(button().element);
    expect(searchField().exists()).toBe(false);
  });

  it("leaves the Tab order to the search field while the list is open, so that Shift+Tab goes on past the button", async () => {
    select = mountSelect();
    expect(button().attributes("tabindex")).toBeUndefined();
    await button().trigger("click");
    expect(button().attributes("tabindex")).toBe("-1");
    await key("Escape");
    expect(button().attributes("tabindex")).toBeUndefined();
  });

  it("opens when its button gets the focus from outside, not from its own search field as that leaves", async () => {
    select = mountSelect();
    const focusButtonFrom = (origin: Element | null) => button().element.dispatchEvent(new FocusEvent("focus", { relatedTarget: origin }));
    await button().trigger("click");
    // As Shift+Tab does: the field loses the focus, and the button gets it while the field is still there.
    const field = searchField().element;
    field.dispatchEvent(new FocusEvent("blur", { relatedTarget: button().element }));
    focusButtonFrom(field);
    await nextTick();
    expect(searchField().exists()).toBe(false);

    for (const origin of [document.body.appendChild(document.createElement("input")), null]) {
      focusButtonFrom(origin);
      await nextTick();
      expect(searchField().exists()).toBe(true);
      await key("Escape");
    }
  });

  it("shows Loading instead of the empty-list text while loading", async () => {
    select = mountSelect({ options: [], loading: true });
    await button().trigger("click");
    expect(select.text()).toContain("Loading");
    expect(select.text()).not.toContain("No results found");
    await select.setProps({ loading: false });
    expect(select.text()).toContain("No results found");
  });
});
