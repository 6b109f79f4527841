// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { canHoldFocus, focusIsNowhere, rememberFocus } from "./focus-place";

function caretAt(node: Node, offset: number): void {
  const range = document.createRange();
  range.setStart(node, offset);
  range.collapse(true);
  document.getSelection()!.removeAllRanges();
  document.getSelection()!.addRange(range);
}

const hidden = (element: Element) => (element.getClientRects = () => [] as unknown as DOMRectList);

afterEach(() => document.body.replaceChildren());

describe("canHoldFocus", () => {
  it("holds for a shown control in the page, not for one removed, hidden or disabled", () => {
    const [shown, removed, hiddenOne, disabled] = [0, 1, 2, 3].map(() => document.body.appendChild(document.createElement("button")));
    removed!.remove();
    hidden(hiddenOne!);
    disabled!.disabled = true;
    expect([shown, removed, hiddenOne, disabled].map((element) => canHoldFocus(element!))).toEqual([true, false, false, false]);
  });
});

describe("rememberFocus", () => {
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
