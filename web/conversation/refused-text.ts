interface Identified {
  id: string;
}

/** The identifiers of the messages, to tell later whether an operation stored any new one. */
export function messageIds(messages: readonly Identified[]): Set<string> {
  return new Set(messages.map((message) => message.id));
}

/**
 * Whether a failed send gives its text back to the composer: only when it stored no message (the
 * session refused it, or a command failed before doing anything) and nothing new has been typed
 * meanwhile.
 */
export function keepsRefusedText(before: ReadonlySet<string>, messages: readonly Identified[], composerText: string): boolean {
  return composerText === "" && messages.every((message) => before.has(message.id));
}
