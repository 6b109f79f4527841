/** Whether the page's focus is on nothing: the body holds it, which takes no keys for any part of the page. */
export function focusIsNowhere(document: Document = globalThis.document): boolean {
  return document.activeElement === null || document.activeElement === document.body;
}

/** Whether an element can still take the focus: it is in the page, shown and not disabled. */
export function canHoldFocus(element: Element): boolean {
  return element.isConnected && element.getClientRects().length > 0 && !element.matches(":disabled");
}

/** Where the focus was when it was remembered, the caret or selection inside that element included. */
export interface FocusPlace {
  /** Puts the focus back there without scrolling; answers false when that element can no longer take it. */
  restore(): boolean;
}

/** The element holding the focus now, and the caret in it, to give the focus back to later. */
export function rememberFocus(document: Document = globalThis.document): FocusPlace {
  const element = focusIsNowhere(document) ? null : document.activeElement;
  const selection = document.getSelection();
  const range = selection !== null && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
  const caret = element !== null && range !== null && element.contains(range.startContainer) ? range.cloneRange() : null;
  return {
    restore() {
      if (!(element instanceof HTMLElement) || !canHoldFocus(element)) return false;
      element.focus({ preventScroll: true });
      // Focusing an editable element puts the caret at its start.
      if (caret !== null) {
        const current = document.getSelection();
        current?.removeAllRanges();
        current?.addRange(caret);
      }
      return true;
    },
  };
}
