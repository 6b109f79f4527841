import { failureText } from "../app-errors";
import { randomId } from "../data/ids";
import { logger } from "../data/logger";
import type { Database } from "../data/query-builder";
import type { Repository } from "../data/repository";
import { DEFAULT_SYSTEM_PROMPT, instructChats, type InstructChat, type NewInstructChat } from "../data/schema";
import type { HostFiles } from "../host-files";
import type { useToastStore } from "../stores/toast";
import { chatFromFileText, instructChatFileName, instructChatFileText, JSON_FILTER } from "./instruct-chat-file";

export const SORT_KEYS = [
  { key: "newest-update", label: "Recently Updated" },
  { key: "oldest-update", label: "Oldest Updated" },
  { key: "newest-create", label: "Recently Created" },
  { key: "oldest-create", label: "Oldest Created" },
  { key: "most-messages", label: "Most Messages" },
] as const;

export type SortKey = (typeof SORT_KEYS)[number]["key"];

const orderings: Record<SortKey, (a: InstructChat, b: InstructChat) => number> = {
  "newest-update": (a, b) => b.lastUpdate - a.lastUpdate,
  "oldest-update": (a, b) => a.lastUpdate - b.lastUpdate,
  "newest-create": (a, b) => b.createDate - a.createDate,
  "oldest-create": (a, b) => a.createDate - b.createDate,
  "most-messages": (a, b) => b.messages.length - a.messages.length,
};

/** The chats to show, sorted; the sort is stable, so equal keys keep the database's order. */
export function shownChats(chats: readonly InstructChat[], sortKey: SortKey, showArchived: boolean): InstructChat[] {
  return chats.filter((chat) => showArchived || !chat.archived).sort(orderings[sortKey]);
}

const dateFormat: Intl.DateTimeFormatOptions = { year: "numeric", month: "long", day: "numeric", hour: "2-digit", minute: "2-digit" };

export function formatListDate(time: number): string {
  return new Date(time).toLocaleString(undefined, dateFormat);
}

/** The card's count line: the messages, and the token total unless it is 0. */
export function countsText(chat: Pick<InstructChat, "messages" | "totalTokens">): string {
  const tokens = chat.totalTokens === 0 ? "" : `, Total Tokens: ${chat.totalTokens.toLocaleString()}`;
  return `Messages: ${chat.messages.length}${tokens}`;
}

export interface InstructChatData {
  database: Database;
  repository: Repository<InstructChat, NewInstructChat>;
}

export function readInstructChats(database: Database): Promise<InstructChat[]> {
  return database.select().from(instructChats);
}

/** A new, empty chat named by the local date and time; answers its identifier. */
export function createInstructChat({ repository }: InstructChatData, now: Date = new Date()): Promise<string> {
  return repository.create({
    id: randomId(),
    name: now.toLocaleString(),
    systemPrompt: DEFAULT_SYSTEM_PROMPT,
    createDate: now.getTime(),
    archived: false,
    messages: [],
  });
}

/** Renames the chat unless the trimmed name is empty; answers whether it did. */
export async function renameInstructChat({ repository }: InstructChatData, id: string, name: string): Promise<boolean> {
  const trimmed = name.trim();
  if (trimmed === "") return false;
  const chat = await repository.get(id);
  await repository.update(id, { ...chat, name: trimmed });
  return true;
}

export async function setInstructChatArchived({ repository }: InstructChatData, id: string, archived: boolean): Promise<void> {
  const chat = await repository.get(id);
  await repository.update(id, { ...chat, archived });
}

/** A copy with a new identifier and fresh stamps; name, prompt, messages, tokens and archived state kept. */
export async function duplicateInstructChat({ repository }: InstructChatData, id: string): Promise<string> {
  const { id: _id, createDate: _created, lastUpdate: _updated, ...fields } = await repository.get(id);
  const now = Date.now();
  return repository.create({ ...fields, id: randomId(), createDate: now, lastUpdate: now });
}

type Toasts = Pick<ReturnType<typeof useToastStore>, "success" | "error">;

export interface ExchangeParts extends InstructChatData {
  files: HostFiles;
  toast: Toasts;
}

/** Writes the chat to a file the user picks; a cancelled dialog writes and shows nothing. */
export async function exportInstructChat({ repository, files, toast }: ExchangeParts, id: string): Promise<void> {
  const chat = await repository.get(id);
  const text = instructChatFileText(chat);
  try {
    const path = await files.pickFileToSave(instructChatFileName(chat.name), JSON_FILTER);
    if (path === null) return;
    await files.writeTextFile(path, text);
    toast.success("Chat exported");
  } catch (error) {
    logger.error("Failed to export instruct chat:", error);
    toast.error(`Export failed: ${failureText(error, "Unknown error")}`);
  }
}

/** Adds the chat of a file the user picks as a new one; answers whether one was added. */
export async function importInstructChat({ repository, files, toast }: ExchangeParts): Promise<boolean> {
  try {
    const path = await files.pickFileToOpen(JSON_FILTER);
    if (path === null) return false;
    await repository.create(chatFromFileText(await files.readTextFile(path)));
    toast.success("Chat imported successfully");
    return true;
  } catch (error) {
    logger.error("Failed to import instruct chat:", error);
    toast.error(`Import failed: ${failureText(error, "Unknown error")}`);
    return false;
  }
}
