// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { comesFromPage, isHandedBack, rememberFocus } from "./focus-return";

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

describe("rememberFocus", () => {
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

    focusReturn.restore(byId("dialog"));
    expect(focusedId()).toBe(expected);
  });

  it("moves a focus lost to the page body or left in the closing element, never one the user put elsewhere", () => {
    makePage();
    byId("menu-a").focus();
    const focusReturn = rememberFocus(document);

    byId("search").focus();
    focusReturn.restore(byId("dialog"));
    expect(focusedId()).toBe("search");

    byId("search").blur();
    expect(focusedId()).toBe("body");
    focusReturn.restore();
    expect(focusedId()).toBe("menu-a");

    byId("cancel").focus();
    focusReturn.restore();
    expect(focusedId()).toBe("cancel");
  });

  it("tells the element given the focus back, while its focus event runs, that it is handed back", () => {
    makePage();
    byId("menu-a").focus();
    const focusReturn = rememberFocus(document);
    byId("cancel").focus();
    const seen: boolean[] = [];
    for (const id of ["menu-a", "search"]) byId(id).addEventListener("focus", (event) => seen.push(isHandedBack(event.target)));

    focusReturn.restore(byId("dialog"));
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
