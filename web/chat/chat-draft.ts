import type { ChatMessage } from "../data/schema";

// The unsent text of each chat, as plain text (not JSON), so it outlives the page and restarts.
export const draftKey = (chatId: string): string => `chat-draft-${chatId}`;

export function readDraft(chatId: string, storage: Storage = localStorage): string {
  return storage.getItem(draftKey(chatId)) ?? "";
}

export function writeDraft(chatId: string, text: string, storage: Storage = localStorage): void {
  storage.setItem(draftKey(chatId), text);
}

export function removeDraft(chatId: string, storage: Storage = localStorage): void {
  storage.removeItem(draftKey(chatId));
}

/** The identifiers of the messages, to tell later whether an operation stored any new one. */
export function messageIds(messages: readonly ChatMessage[]): Set<string> {
  return new Set(messages.map((message) => message.id));
}

/**
 * Whether a failed send should give its text back to the composer: only when it stored no message
 * (the session refused it, or a command failed before doing anything) and the user has not typed
 * anything new meanwhile.
 */
export function shouldRestoreDraft(before: ReadonlySet<string>, messages: readonly ChatMessage[], composerText: string): boolean {
  return composerText === "" && messages.every((message) => before.has(message.id));
}
