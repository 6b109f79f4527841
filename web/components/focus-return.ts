/**
 * Marks controls that stand for one another in a list, such as the cards' menu buttons: when the
 * one that opened a dialog is gone, the focus goes to the one that took its place.
 */
export const FOCUS_GROUP = "data-focus-group";

// Where the focus goes when neither the opener nor one of its group stands: the page's own controls,
// not those of its dialogs (which stay visible for a moment while they fade out).
const PAGE_AREAS = ["#main", "#button-slot"];
const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex], [contenteditable]";

// The element being handed the focus by `restore` while its focus event runs.
let handedBack: Element | undefined;

export interface FocusReturn {
  /**
   * Gives the focus back to the opener, else to its group's member now in its place (or the last),
   * else to the first control of the page that takes it. Only a focus that is lost (on the page
   * body) or still inside `leaving` is moved: one the user put elsewhere stays.
   */
  restore(leaving?: Element): void;
}

/** Remembers the focused element of `doc` as the opener of what is about to take the focus. */
export function rememberFocus(doc: Document): FocusReturn {
  const active = doc.activeElement;
  const opener = active instanceof HTMLElement && active !== doc.body ? active : undefined;
  const group = opener?.getAttribute(FOCUS_GROUP) ?? undefined;
  const place = group === undefined ? -1 : groupMembers(doc, group).indexOf(opener!);

  return {
    restore(leaving) {
      const current = doc.activeElement;
      const lost = current === null || current === doc.body || (leaving?.contains(current) ?? false);
      if (!lost) return;
      const members = group === undefined ? [] : groupMembers(doc, group);
      const candidates = [opener, members[place] ?? members.at(-1), ...pageControls(doc)];
      candidates.some((candidate) => candidate !== undefined && takesFocus(doc, candidate));
    },
  };
}

/** Whether the focus `element` is getting is handed back by `restore` rather than moved by the user. */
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
      (control) => control.tabIndex >= 0 && !control.matches(":disabled") && control.closest("dialog") === null,
    ),
  );
}

/**
 * Focuses the element and answers whether it took the focus: a hidden one does not. The view stays
 * where the reader left it, as a list keeps its place when one of its cards goes.
 */
function takesFocus(doc: Document, element: HTMLElement): boolean {
  if (!element.isConnected) return false;
  handedBack = element;
  try {
    element.focus({ preventScroll: true });
  } finally {
    handedBack = undefined;
  }
  return doc.activeElement === element;
}
