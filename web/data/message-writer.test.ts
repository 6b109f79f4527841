import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";
import { openDatabase, type DataStore } from "./open-database";
import type { ChatMessage, InstructMessage } from "./schema";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);

let host: SqlHostStandin;
let store: DataStore;

beforeEach(async () => {
  host = new SqlHostStandin();
  useSqlHostStandin(host);
  store = await openDatabase();
});

afterEach(() => host.dispose());

const chatMessage = (id: string, content: string): ChatMessage => ({
  id,
  characterId: "c",
  content,
  reasoning: "",
  activeIndex: 0,
  alternatives: [],
});
const instructMessage = (id: string, content: string): InstructMessage => ({
  id,
  role: "assistant",
  content,
  reasoning: "",
  activeIndex: 0,
  alternatives: [],
});

const storedText = (table: string, id: string) =>
  (host.connection().prepare(`SELECT messages FROM ${table} WHERE id = ?`).get(id) as { messages: string }).messages;

describe("message writers", () => {
  it.each([
    ["chats", () => store.chatMessageWriter, chatMessage, (messages: ChatMessage[]) => store.chatRepository.create({ name: "c", userCharacter: "u", characters: [], lore: [], createDate: 1, messages })],
    ["instruct_chats", () => store.instructMessageWriter, instructMessage, (messages: InstructMessage[]) => store.instructChatRepository.create({ name: "i", createDate: 1, messages })],
  ] as const)("write one message of %s in place and leave the others as stored", async (table, writer, make, create) => {
    const messages = [make("m1", 'say "hi" \u2014 ✓'), make("m2", ""), make("m3", "after")];
    const chatId = await create(messages as never);
    const before = JSON.parse(storedText(table, chatId));

    const grown = { ...make("m2", "a reply with \"quotes\", \\ and\nlines"), meta: { createdAt: 5, model: "m", timeTaken: 1.5 } };
    expect(await writer()(chatId, 1, grown as never)).toBe(true);
    expect(JSON.parse(storedText(table, chatId))).toEqual([before[0], grown, before[2]]);

    // The message is not where the caller thinks: nothing is written.
    const unchanged = storedText(table, chatId);
    expect(await writer()(chatId, 0, make("m2", "misplaced") as never)).toBe(false);
    expect(await writer()(chatId, 7, make("m2", "missing") as never)).toBe(false);
    expect(await writer()("no such chat", 1, make("m2", "lost") as never)).toBe(false);
    expect(storedText(table, chatId)).toBe(unchanged);

    await expect(writer()(chatId, 1, { ...make("m2", "x"), content: 5 } as never)).rejects.toThrow();
    expect(storedText(table, chatId)).toBe(unchanged);
  });
});
