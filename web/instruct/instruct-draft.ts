import type { InstructMessage } from "../data/schema";

// The unsent text of each instruct chat, as plain text, so that it outlives the page and restarts.
export const instructDraftKey = (chatId: string): string => `instruct-draft-${chatId}`;

export function readInstructDraft(chatId: string, storage: Storage = localStorage): string {
  return storage.getItem(instructDraftKey(chatId)) ?? "";
}

export function writeInstructDraft(chatId: string, text: string, storage: Storage = localStorage): void {
  storage.setItem(instructDraftKey(chatId), text);
}

export function removeInstructDraft(chatId: string, storage: Storage = localStorage): void {
  storage.removeItem(instructDraftKey(chatId));
}

/**
 * Whether a failed send gives its text back to the composer: only when it stored no message (the
 * session refused it) and nothing new has been typed meanwhile.
 */
export function keepsRefusedText(sentBefore: readonly string[], messages: readonly InstructMessage[], composerText: string): boolean {
  return composerText === "" && messages.every((message) => sentBefore.includes(message.id));
}
