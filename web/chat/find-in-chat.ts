import { stepHighlight } from "../components/fancy-select";

/**
 * Each message's text in lower case, worked out again only when the text changed: a keystroke in a
 * long chat then lowers nothing, and a part of a streaming reply only the reply.
 */
export function createLowerCaseCache() {
  const lowered = new WeakMap<object, { text: string; lower: string }>();
  return (message: { content: string }): string => {
    const cached = lowered.get(message);
    if (cached !== undefined && cached.text === message.content) return cached.lower;
    const entry = { text: message.content, lower: message.content.toLowerCase() };
    lowered.set(message, entry);
    return entry.lower;
  };
}

const lowerOnce = createLowerCaseCache();

/**
 * The positions of the messages whose shown text holds the query, in any case; none for a blank
 * query. The query itself is not trimmed: its blanks must stand in the text too.
 */
export function matchIndices(messages: readonly { content: string }[], query: string, lower = lowerOnce): number[] {
  if (query.trim() === "") return [];
  const wanted = query.toLowerCase();
  const found: number[] = [];
  messages.forEach((message, index) => {
    if (lower(message).includes(wanted)) found.push(index);
  });
  return found;
}

/** One step through the matches, wrapping at both ends; the current match when there are none. */
export function stepMatch(current: number, count: number, step: 1 | -1): number {
  return count === 0 ? current : stepHighlight(current, count, step);
}

/**
 * Where the current match stands after the matches were worked out again. A new query starts at
 * the first match; otherwise the message that was current stays current while it still matches,
 * so a reply that streams into the chat does not pull the reader back to the first match.
 */
export function keptMatch(
  previous: { ids: readonly string[]; current: number; query: string },
  next: { ids: readonly string[]; query: string },
): { current: number; moved: boolean } {
  if (previous.query === next.query) {
    const id = previous.ids[previous.current];
    const position = id === undefined ? -1 : next.ids.indexOf(id);
    if (position !== -1) return { current: position, moved: false };
  }
  return { current: 0, moved: true };
}

/** The find shortcut: Ctrl or Cmd with a lower-case f (with Shift the key reads "F" and is left alone). */
export function isFindShortcut(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey">): boolean {
  return (event.ctrlKey || event.metaKey) && event.key === "f";
}

export type FindFieldAction = "close" | "next" | "previous" | undefined;

/** The search field's keys: Escape closes, Enter steps forward, Shift with Enter back. */
export function findFieldAction(event: Pick<KeyboardEvent, "key" | "shiftKey" | "ctrlKey" | "altKey" | "metaKey">): FindFieldAction {
  if (event.key === "Escape") return "close";
  if (event.key !== "Enter") return undefined;
  if (event.shiftKey) return "previous";
  return event.ctrlKey || event.altKey || event.metaKey ? undefined : "next";
}

/** The counter beside the field: the position among the matches, "No results", or nothing before a query. */
export function matchCounter(currentIndex: number, matchCount: number, query: string): string {
  if (matchCount > 0) return `${currentIndex + 1} / ${matchCount}`;
  return query === "" ? "" : "No results";
}
