import { getTableColumns, sql } from "drizzle-orm";
import { chatRepository, database } from "../data/database";
import { characters, chats, type Chat } from "../data/schema";
import { changeStoredChat, inChatQueue } from "./chat-writes";

/** A chat as the list shows it: everything but its messages, which are only counted. */
export type ChatListEntry = Omit<Chat, "messages"> & { messageCount: number };

export interface NamedCharacter {
  id: string;
  name: string;
}

/** Every chat in the database's row order. The message lists stay in the database: SQLite counts them. */
export function readChatList(): Promise<ChatListEntry[]> {
  const { messages: _messages, ...columns } = getTableColumns(chats);
  return database.select({ ...columns, messageCount: sql<number>`json_array_length(${chats.messages})` }).from(chats);
}

/** Every character without its picture, by identifier: the list only needs names. */
export async function readCharacterNames(): Promise<Map<string, NamedCharacter>> {
  const { avatar: _avatar, ...columns } = getTableColumns(characters);
  const rows = await database.select(columns).from(characters);
  return new Map(rows.map((row) => [row.id, row]));
}

export const sortKeys = ["newest-update", "oldest-update", "newest-create", "oldest-create", "most-messages"] as const;
export type SortKey = (typeof sortKeys)[number];

export const sortLabels: Record<SortKey, string> = {
  "newest-update": "Recently Updated",
  "oldest-update": "Oldest Updated",
  "newest-create": "Recently Created",
  "oldest-create": "Oldest Created",
  "most-messages": "Most Messages",
};

const orders: Record<SortKey, (a: ChatListEntry, b: ChatListEntry) => number> = {
  "newest-update": (a, b) => b.lastUpdate - a.lastUpdate,
  "oldest-update": (a, b) => a.lastUpdate - b.lastUpdate,
  "newest-create": (a, b) => b.createDate - a.createDate,
  "oldest-create": (a, b) => a.createDate - b.createDate,
  "most-messages": (a, b) => b.messageCount - a.messageCount,
};

export interface ChatListView {
  sortKey: SortKey;
  search: string;
  showArchived: boolean;
}

type TitledChat = Pick<Chat, "name" | "characters">;

/** The chat's own name, else its characters' names in its order ("Unknown" for one that is gone). */
export function chatTitle(chat: TitledChat, names: ReadonlyMap<string, NamedCharacter>): string {
  if (chat.name !== "") return chat.name;
  return chat.characters.map((id) => names.get(id)?.name ?? "Unknown").join(" ");
}

/** What a search looks in: the name, then every character's name, so a search can span both. */
function searchLine(chat: TitledChat, names: ReadonlyMap<string, NamedCharacter>): string {
  return [chat.name, ...chat.characters.map((id) => names.get(id)?.name ?? "")].join(" ").toLocaleLowerCase();
}

/** The chats the list shows, in the chosen order; equal ones keep the database's order. */
export function visibleChats(
  entries: readonly ChatListEntry[],
  names: ReadonlyMap<string, NamedCharacter>,
  view: ChatListView,
): ChatListEntry[] {
  const wanted = view.search.trim().toLocaleLowerCase();
  const kept = entries.filter(
    (chat) => (view.showArchived || !chat.archived) && (wanted === "" || searchLine(chat, names).includes(wanted)),
  );
  return kept.sort(orders[view.sortKey]);
}

const dateFormat = new Intl.DateTimeFormat(undefined, { year: "numeric", month: "long", day: "numeric", hour: "2-digit", minute: "2-digit" });

export function formatChatDate(time: number): string {
  return dateFormat.format(time);
}

/** A copy under a new identifier, created and updated now; everything else as stored. Answers its identifier. */
export async function duplicateChat(id: string): Promise<string> {
  let copyId = "";
  // Read in the chat's turn, so that what an open session is still writing is copied too.
  await inChatQueue(id, async () => {
    const { id: _id, ...source } = await chatRepository.get(id);
    const now = Date.now();
    copyId = await chatRepository.create({ ...source, createDate: now, lastUpdate: now });
  });
  return copyId;
}

export function setArchived(id: string, archived: boolean): Promise<void> {
  return changeStoredChat(id, (stored) => ({ ...stored, archived }));
}

export function deleteChat(id: string): Promise<void> {
  return inChatQueue(id, () => chatRepository.delete(id));
}
