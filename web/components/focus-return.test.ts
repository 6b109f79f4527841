// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { canHoldFocus, comesFromPage, focusIsNowhere, isHandedBack, rememberFocus } from "./focus-return";

afterEach(() => {
  document.body.innerHTML = "";
});

/**
 * A page like the program's: the top bar's page buttons, then the page area holding a search field,
 * three cards with their menu buttons, and a dialog.
 */
function makePage(): void {
  document.body.innerHTML = `
    <div id="button-slot"><a href="/new" id="create">Create</a></div>
    <main id="main">
      <button id="off" disabled>Off</button>
      <div id="skipped" tabindex="-1"></div>
      <input id="search">
      ${["a", "b", "c"].map((card) => `<div class="card" id="card-${card}"><div tabindex="0" id="menu-${card}" data-focus-group="card-menu"></div></div>`).join("")}
      <dialog id="dialog"><button id="cancel">Cancel</button></dialog>
    </main>`;
}

const byId = (id: string) => document.getElementById(id)!;
const focusedId = () => (document.activeElement === document.body ? "body" : document.activeElement?.id);
// This document lays nothing out: an element hidden by the page's styles has no boxes.
const hide = (element: Element) => (element.getClientRects = () => [] as unknown as DOMRectList);

function caretAt(node: Node, offset: number): void {
  const range = document.createRange();
  range.setStart(node, offset);
  range.collapse(true);
  document.getSelection()!.removeAllRanges();
  document.getSelection()!.addRange(range);
}

describe("canHoldFocus", () => {
  it("holds for a shown control in the page, not for one removed, hidden or disabled", () => {
    const [shown, removed, hidden, disabled] = [0, 1, 2, 3].map(() => document.body.appendChild(document.createElement("button")));
    removed!.remove();
    hide(hidden!);
    disabled!.disabled = true;
    expect([shown, removed, hidden, disabled].map((element) => canHoldFocus(element!))).toEqual([true, false, false, false]);
  });
});

describe("rememberFocus: restore", () => {
  it("gives the focus back to the element that had it, with the caret where it stood", () => {
    const composer = document.body.appendChild(document.createElement("div"));
    composer.contentEditable = "plaintext-only";
    composer.textContent = "abc";
    const field = document.body.appendChild(document.createElement("input"));
    composer.focus();
    caretAt(composer.firstChild!, 1);
    const place = rememberFocus();

    field.focus();
    caretAt(document.body, 0);
    expect(place.restore()).toBe(true);
    expect(document.activeElement).toBe(composer);
    const range = document.getSelection()!.getRangeAt(0);
    expect([range.startContainer, range.startOffset, range.collapsed]).toEqual([composer.firstChild, 1, true]);
  });

  it("gives back a focus without a caret in it, and none when it was nowhere or its element is gone", () => {
    const [area, gone] = [0, 1].map(() => {
      const element = document.body.appendChild(document.createElement("div"));
      element.tabIndex = -1;
      return element;
    });
    area!.focus();
    const onArea = rememberFocus();
    gone!.focus();
    const onGone = rememberFocus();
    gone!.remove();
    expect(focusIsNowhere()).toBe(true);
    const nowhere = rememberFocus();

    expect(nowhere.restore()).toBe(false);
    expect(onGone.restore()).toBe(false);
    expect(focusIsNowhere()).toBe(true);
    expect(onArea.restore()).toBe(true);
    expect(document.activeElement).toBe(area);
  });
});

describe("rememberFocus: handBack", () => {
  it.each([
    ["the opener while it stands", "menu-b", [], "menu-b"],
    ["the card that took the gone opener's place", "menu-b", ["card-b"], "menu-c"],
    ["the card before, when the last one went", "menu-c", ["card-c"], "menu-b"],
    ["the page's first field that takes the focus, when every card went", "menu-a", ["card-a", "card-b", "card-c"], "search"],
    ["the top bar's page buttons, when the page area has no field left", "menu-a", ["card-a", "card-b", "card-c", "search"], "create"],
    ["the page's first control, for a gone opener of no group", "search", ["search"], "menu-a"],
  ])("gives the focus back to %s", (_, opener, removed, expected) => {
    makePage();
    byId(opener).focus();
    const focusReturn = rememberFocus(document);
    byId("cancel").focus();
    for (const id of removed) byId(id).remove();

    focusReturn.handBack(byId("dialog"));
    expect(focusedId()).toBe(expected);
  });

  it("moves a focus lost to the page body or a hidden control, or left in the closing element, never one the user put elsewhere", () => {
    makePage();
    byId("menu-a").focus();
    const focusReturn = rememberFocus(document);

    byId("search").focus();
    focusReturn.handBack(byId("dialog"));
    expect(focusedId()).toBe("search");

    byId("search").blur();
    expect(focusedId()).toBe("body");
    focusReturn.handBack();
    expect(focusedId()).toBe("menu-a");

    byId("cancel").focus();
    focusReturn.handBack();
    expect(focusedId()).toBe("cancel");

    hide(byId("cancel"));
    focusReturn.handBack();
    expect(focusedId()).toBe("menu-a");
  });

  it("hands back the caret with the focus, and passes over a remembered element that is hidden now", () => {
    makePage();
    const composer = byId("main").appendChild(document.createElement("div"));
    composer.contentEditable = "plaintext-only";
    composer.textContent = "tide";
    composer.focus();
    caretAt(composer.firstChild!, 2);
    const focusReturn = rememberFocus(document);
    byId("cancel").focus();
    caretAt(document.body, 0);
    focusReturn.handBack(byId("dialog"));
    const range = document.getSelection()!.getRangeAt(0);
    expect([document.activeElement, range.startContainer, range.startOffset]).toEqual([composer, composer.firstChild, 2]);

    byId("cancel").focus();
    hide(composer);
    focusReturn.handBack(byId("dialog"));
    expect(focusedId()).toBe("search");
  });

  it("tells the element given the focus back, while its focus event runs, that it is handed back", () => {
    makePage();
    byId("menu-a").focus();
    const focusReturn = rememberFocus(document);
    byId("cancel").focus();
    const seen: boolean[] = [];
    for (const id of ["menu-a", "search"]) byId(id).addEventListener("focus", (event) => seen.push(isHandedBack(event.target)));

    focusReturn.handBack(byId("dialog"));
    byId("search").focus();
    expect(seen).toEqual([true, false]);
    expect(isHandedBack(byId("menu-a"))).toBe(false);
  });
});

describe("comesFromPage", () => {
  it.each([
    ["another control of the page", "search", true],
    ["inside the menu itself", "menu-a", false],
    ["a dialog handing it back", "cancel", false],
    ["nowhere, as when the window gets the focus back", undefined, false],
  ])("a focus from %s: %s", (_, from, expected) => {
    makePage();
    expect(comesFromPage(from === undefined ? null : byId(from), byId("card-a"))).toBe(expected);
  });
});
