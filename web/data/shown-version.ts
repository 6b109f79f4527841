// A message shows the version at `activeIndex` of its full list: the alternatives with the shown
// one inserted. Any other value (past the end, negative, fractional) points nowhere, and stepping
// between versions from there would leave holes in the list.

interface VersionPointer {
  id?: unknown;
  activeIndex?: unknown;
  alternatives?: unknown;
}

function versionCount(message: VersionPointer): number {
  return Array.isArray(message.alternatives) ? message.alternatives.length + 1 : 1;
}

function pointsAtAVersion(message: VersionPointer): boolean {
  const index = message.activeIndex;
  return typeof index === "number" && Number.isInteger(index) && index >= 0 && index < versionCount(message);
}

/** Why the message's `activeIndex` names none of its versions, or undefined when it names one. */
export function shownVersionProblem(message: VersionPointer): string | undefined {
  if (pointsAtAVersion(message)) return undefined;
  const shown = typeof message.activeIndex === "number" ? String(message.activeIndex) : JSON.stringify(message.activeIndex ?? null);
  return `Message ${JSON.stringify(String(message.id))}: activeIndex ${shown} is not a whole number from 0 to ${versionCount(message) - 1}`;
}

/**
 * The record with every message that points nowhere showing its last version instead, so that a
 * chat stored that way opens, steps between versions and saves soundly. Everything else stays as
 * it is.
 */
export function withShownVersionsMended<TRecord>(record: TRecord): TRecord {
  const messages = (record as { messages?: unknown }).messages;
  // Only a number that points nowhere is mended; a message without one is left to the record check.
  const lost = (message: unknown): message is VersionPointer =>
    typeof message === "object" && message !== null && typeof (message as VersionPointer).activeIndex === "number" && !pointsAtAVersion(message);
  if (!Array.isArray(messages) || !messages.some(lost)) return record;
  return {
    ...record,
    messages: messages.map((message: unknown) => (lost(message) ? { ...message, activeIndex: versionCount(message) - 1 } : message)),
  };
}
