import { chatRepository } from "../data/database";
import type { Chat } from "../data/schema";
import { createSaveQueue } from "../conversation/save-queue";

/** The save-queue key of a chat: every writer of the chat goes through it, so that writes never interleave. */
export const chatSaveKey = (chatId: string): string => `chat:${chatId}`;

/** Runs one piece of work on a stored chat in the chat's save queue, never beside an open session's writes. */
export function inChatQueue(chatId: string, work: () => Promise<void>): Promise<void> {
  return createSaveQueue(chatSaveKey(chatId), work).save();
}

/** Reads the chat as stored when its turn comes, and writes back the changed whole. */
export function changeStoredChat(chatId: string, change: (stored: Chat) => Chat): Promise<void> {
  return inChatQueue(chatId, async () => {
    const stored = await chatRepository.get(chatId);
    await chatRepository.update(chatId, change(stored));
  });
}
