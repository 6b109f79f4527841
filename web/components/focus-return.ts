import { nextTick } from "vue";

/**
 * Marks controls that stand for one another in a list, such as the cards' menu buttons: when the
 * one that opened a dialog is gone, the focus goes to the one that took its place.
 */
export const FOCUS_GROUP = "data-focus-group";

// Where the focus goes when neither the remembered element nor one of its group stands: the page's
// own controls, not those of its dialogs (which stay visible for a moment while they fade out).
const PAGE_AREAS = ["#main", "#button-slot"];
const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex], [contenteditable]";

// The element being given the focus back while its focus event runs.
let handedBack: Element | undefined;

/** Whether the page's focus is on nothing: the body holds it, which takes no keys for any part of the page. */
export function focusIsNowhere(doc: Document = globalThis.document): boolean {
  return doc.activeElement === null || doc.activeElement === doc.body;
}

/** Whether an element can still take the focus: it is in the page, shown and not disabled. */
export function canHoldFocus(element: Element): boolean {
  return element.isConnected && element.getClientRects().length > 0 && !element.matches(":disabled");
}

/** Where the focus was when it was remembered, the caret or selection inside that element included. */
export interface FocusReturn {
  /** Puts the focus back there without scrolling; answers false when that element can no longer take it. */
  restore(): boolean;
  /**
   * Gives the focus back there, else to the element's group member now in its place (or the last),
   * else to the first control of the page that takes it. Only a focus that is lost (on the page
   * body, or on a control now hidden) or still inside `leaving` is moved: one the user put elsewhere
   * stays.
   */
  handBack(leaving?: Element): void;
  /** As `handBack`, once the page has drawn its latest change, which may have removed the element. */
  handBackOnceDrawn(): Promise<void>;
}

/** The element holding the focus in `doc` now, and the caret in it, to give the focus back to later. */
export function rememberFocus(doc: Document = globalThis.document): FocusReturn {
  const active = doc.activeElement;
  const element = active instanceof HTMLElement && !focusIsNowhere(doc) ? active : undefined;
  const selection = doc.getSelection();
  const range = selection !== null && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
  const caret = element !== undefined && range !== null && element.contains(range.startContainer) ? range.cloneRange() : null;
  const group = element?.getAttribute(FOCUS_GROUP) ?? undefined;
  const place = group === undefined ? -1 : groupMembers(doc, group).indexOf(element!);

  function restore(): boolean {
    if (element === undefined || !takesFocus(doc, element)) return false;
    // Focusing an editable element puts the caret at its start.
    if (caret !== null) {
      const current = doc.getSelection();
      current?.removeAllRanges();
      current?.addRange(caret);
    }
    return true;
  }

  function handBack(leaving?: Element): void {
    const current = doc.activeElement;
    // A control hidden a moment ago holds the focus until the webview drops it on the body.
    const lost = current === null || current === doc.body || !canHoldFocus(current) || leaving?.contains(current) === true;
    if (!lost || restore()) return;
    const members = group === undefined ? [] : groupMembers(doc, group);
    const others = [members[place] ?? members.at(-1), ...pageControls(doc)];
    others.some((other) => other !== undefined && takesFocus(doc, other));
  }

  return {
    restore,
    handBack,
    async handBackOnceDrawn() {
      await nextTick();
      handBack();
    },
  };
}

/** Whether the focus `element` is getting is given back by a `FocusReturn` rather than moved by the user. */
export function isHandedBack(element: EventTarget | null): boolean {
  return element !== null && element === handedBack;
}

/**
 * Whether a focus that arrives from `from` comes from another control of the page: not from inside
 * `root`, not handed back by a dialog as it closes, and not the window getting the focus back.
 */
export function comesFromPage(from: EventTarget | null, root: Element): boolean {
  return from instanceof Element && !root.contains(from) && from.closest("dialog") === null;
}

function groupMembers(doc: Document, group: string): HTMLElement[] {
  return [...doc.querySelectorAll<HTMLElement>(`[${FOCUS_GROUP}="${group}"]`)];
}

function pageControls(doc: Document): HTMLElement[] {
  return PAGE_AREAS.flatMap((area) =>
    [...(doc.querySelector(area)?.querySelectorAll<HTMLElement>(FOCUSABLE) ?? [])].filter(
      (control) => control.tabIndex >= 0 && control.closest("dialog") === null,
    ),
  );
}

/**
 * Focuses the element and answers whether it took the focus: one gone, hidden or disabled does not.
 * The view stays where the reader left it, as a list keeps its place when one of its cards goes.
 */
function takesFocus(doc: Document, element: HTMLElement): boolean {
  if (!canHoldFocus(element)) return false;
  handedBack = element;
  try {
    element.focus({ preventScroll: true });
  } finally {
    handedBack = undefined;
  }
  return doc.activeElement === element;
}
