/** Keys whose default action scrolls what holds the focus. Space is not among them: it presses a button. */
const SCROLLING_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End"]);

const withModifier = (event: KeyboardEvent) => event.shiftKey || event.ctrlKey || event.altKey || event.metaKey;

function takesTyping(element: HTMLElement): boolean {
  return (
    element.isContentEditable ||
    element instanceof HTMLInputElement ||
    element instanceof HTMLTextAreaElement ||
    element instanceof HTMLSelectElement
  );
}

/**
 * Whether a key pressed on a control inside the message area is for the area: a control that takes
 * no typing (a button, a link) has no use for the scrolling keys, and would keep some of them.
 */
export function isForMessageArea(event: KeyboardEvent, area: Element): boolean {
  const target = event.target;
  if (!(target instanceof HTMLElement) || target === area || !area.contains(target)) return false;
  return SCROLLING_KEYS.has(event.key) && !withModifier(event) && !event.defaultPrevented && !takesTyping(target);
}

/** Page Up or Page Down alone: pressed in the composer, they scroll the messages. */
export function isPageKey(event: KeyboardEvent): boolean {
  return (event.key === "PageUp" || event.key === "PageDown") && !withModifier(event);
}
