// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { isForMessageArea, isPageKey } from "./message-area-keys";

function areaWith(): Record<"area" | "button" | "link" | "editor" | "field" | "outside", HTMLElement> {
  const area = document.body.appendChild(document.createElement("div"));
  area.innerHTML = `<button>Copy</button><a href="#x">link</a><div contenteditable="plaintext-only">text</div><input>`;
  const [button, link, editor, field] = [...area.children] as HTMLElement[];
  const outside = document.body.appendChild(document.createElement("button"));
  return { area, button: button!, link: link!, editor: editor!, field: field!, outside };
}

/** A key pressed on `target`, as the area's listener sees it once the key has passed the target's own. */
function pressOn(target: HTMLElement, init: KeyboardEventInit, prevented = false): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  if (prevented) target.addEventListener("keydown", (pressed) => pressed.preventDefault(), { once: true });
  target.dispatchEvent(event);
  return event;
}

afterEach(() => document.body.replaceChildren());

describe("isForMessageArea", () => {
  it.each(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End"])("passes %s from a button or a link of a message to the area", (key) => {
    const { area, button, link } = areaWith();
    expect(isForMessageArea(pressOn(button, { key }), area)).toBe(true);
    expect(isForMessageArea(pressOn(link, { key }), area)).toBe(true);
  });

  it.each<[string, KeyboardEventInit]>([
    ["Space, which presses the button", { key: " " }],
    ["Enter", { key: "Enter" }],
    ["Tab", { key: "Tab" }],
    ["a letter", { key: "c" }],
    ["Shift with an arrow", { key: "ArrowUp", shiftKey: true }],
    ["Ctrl with Home", { key: "Home", ctrlKey: true }],
    ["Alt with Page Down", { key: "PageDown", altKey: true }],
    ["Meta with an arrow", { key: "ArrowDown", metaKey: true }],
  ])("leaves %s to the button", (_, init) => {
    const { area, button } = areaWith();
    expect(isForMessageArea(pressOn(button, init), area)).toBe(false);
  });

  it("leaves the keys to the editor and text fields, to a control that used the key, to the area itself and to controls elsewhere", () => {
    const { area, button, editor, field, outside } = areaWith();
    expect(isForMessageArea(pressOn(editor, { key: "ArrowUp" }), area)).toBe(false);
    expect(isForMessageArea(pressOn(field, { key: "Home" }), area)).toBe(false);
    expect(isForMessageArea(pressOn(button, { key: "ArrowDown" }, true), area)).toBe(false);
    expect(isForMessageArea(pressOn(area, { key: "PageUp" }), area)).toBe(false);
    expect(isForMessageArea(pressOn(outside, { key: "PageUp" }), area)).toBe(false);
  });
});

describe("isPageKey", () => {
  it.each<[KeyboardEventInit, boolean]>([
    [{ key: "PageUp" }, true],
    [{ key: "PageDown" }, true],
    [{ key: "PageUp", shiftKey: true }, false],
    [{ key: "PageDown", ctrlKey: true }, false],
    [{ key: "ArrowUp" }, false],
    [{ key: "Home" }, false],
    [{ key: " " }, false],
  ])("%o: %s", (init, expected) => {
    expect(isPageKey(new KeyboardEvent("keydown", init))).toBe(expected);
  });
});
