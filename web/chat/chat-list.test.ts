import { createPinia, setActivePinia } from "pinia";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { chatMessage, clearTables, createLocalPreset, useChatBackend, type DataModule } from "../test-support/chat-backend";
import { executeDelays } from "../test-support/delayed-bridge";
import type { ChatListEntry, ChatListView, NamedCharacter } from "./chat-list";

vi.mock("../bridge", async () => (await import("../test-support/delayed-bridge")).delayedBridge);
vi.mock("../credentials", () => ({ getCredential: async () => null }));

const backend = useChatBackend();
let data: DataModule;
let list: typeof import("./chat-list");

beforeAll(async () => {
  ({ data } = backend);
  list = await import("./chat-list");
});

const names = new Map<string, NamedCharacter>([
  ["ann", { id: "ann", name: "Ann" }],
  ["bob", { id: "bob", name: "Bob" }],
  ["cy", { id: "cy", name: "Cy Harbour" }],
]);

function entry(id: string, extra: Partial<ChatListEntry>): ChatListEntry {
  return {
    id,
    name: "",
    userCharacter: "ann",
    characters: ["ann", "bob"],
    lore: [],
    instruction: null,
    createDate: 1,
    lastUpdate: 1,
    archived: false,
    totalTokens: 0,
    messageCount: 0,
    ...extra,
  };
}

describe("visible chats", () => {
  // Database order: a, b, c, d, e.
  const entries = [
    entry("a", { name: "Morning", lastUpdate: 30, createDate: 5, messageCount: 2 }),
    entry("b", { characters: ["ann", "cy"], lastUpdate: 50, createDate: 1, messageCount: 9 }),
    entry("c", { name: "Old tale", lastUpdate: 10, createDate: 9, messageCount: 2, archived: true }),
    entry("d", { name: "Bobby's", characters: ["ann", "gone"], lastUpdate: 20, createDate: 3, messageCount: 0 }),
    entry("e", { name: "Evening", lastUpdate: 40, createDate: 7, messageCount: 2 }),
  ];
  const view = (extra: Partial<ChatListView>): ChatListView => ({ sortKey: "newest-update", search: "", showArchived: false, ...extra });
  const ids = (extra: Partial<ChatListView>) => list.visibleChats(entries, names, view(extra)).map((chat) => chat.id);

  it.each([
    [{}, ["b", "e", "a", "d"]],
    [{ sortKey: "oldest-update" }, ["d", "a", "e", "b"]],
    [{ sortKey: "newest-create" }, ["e", "a", "d", "b"]],
    [{ sortKey: "oldest-create" }, ["b", "d", "a", "e"]],
    // Ties keep the database's order.
    [{ sortKey: "most-messages", showArchived: true }, ["b", "a", "c", "e", "d"]],
    [{ showArchived: true }, ["b", "e", "a", "d", "c"]],
  ] as const)("%j orders %j", (extra, expected) => {
    expect(ids(extra)).toEqual(expected);
  });

  it.each([
    // A character's name finds the chat also when the chat has a name of its own.
    ["bob", ["e", "a", "d"]],
    ["  BOB ", ["e", "a", "d"]],
    ["harbour", ["b"]],
    // A search can span the chat's name and a character's name.
    ["evening ann", ["e"]],
    ["old tale", []],
    ["nothing", []],
  ])("search %j keeps %j", (search, expected) => {
    expect(ids({ search })).toEqual(expected);
  });

  it.each([
    [entry("x", { name: "Named" }), "Named"],
    [entry("x", { characters: ["bob", "ann"] }), "Bob Ann"],
    [entry("x", { characters: ["ann", "gone"] }), "Ann Unknown"],
  ])("titles %j as %j", (chat, title) => {
    expect(list.chatTitle(chat, names)).toBe(title);
  });
});

describe("stored chats", () => {
  beforeEach(async () => {
    setActivePinia(createPinia());
    clearTables(backend.host, ["chats", "characters", "generation_presets"]);
    await data.characterRepository.create({ id: "Auser0001", name: "Ann", definition: "The user.", tagline: "", greetings: [], avatar: "data:image/webp;base64,AAAA" });
  });

  const messages = [chatMessage("m1", "Auser0001", "One", { alternatives: [{ content: "a", reasoning: "" }] }), chatMessage("m2", "Auser0001", "Two")];
  const createChat = (extra: Record<string, unknown> = {}) =>
    data.chatRepository.create({ name: "Tale", userCharacter: "Auser0001", characters: ["Auser0001"], lore: [], createDate: 5, lastUpdate: 5, messages, ...extra });

  it("reads chats without their messages, counting them, and characters without avatars", async () => {
    const id = await createChat();
    const [row] = await list.readChatList();
    expect(row).toMatchObject({ id, name: "Tale", messageCount: 2 });
    expect(row).not.toHaveProperty("messages");
    const characters = await list.readCharacterNames();
    expect(characters.get("Auser0001")).toMatchObject({ name: "Ann" });
    expect(characters.get("Auser0001")).not.toHaveProperty("avatar");
  });

  it("duplicates an archived chat as an archived copy, created and updated now", async () => {
    const id = await createChat({ archived: true, totalTokens: 42, instruction: "Be brief" });
    const before = Date.now();
    const copyId = await list.duplicateChat(id);
    const [source, copy] = await Promise.all([data.chatRepository.get(id), data.chatRepository.get(copyId)]);
    expect(copyId).not.toBe(id);
    const { id: _a, createDate: _b, lastUpdate: _c, ...kept } = source;
    expect(copy).toMatchObject({ ...kept, archived: true, messages });
    expect(copy.createDate).toBeGreaterThanOrEqual(before);
    expect(copy.lastUpdate).toBe(copy.createDate);
    expect(source.createDate).toBe(5);
  });

  it("archiving counts as a change: the chat moves to the top of the default order", async () => {
    const older = await createChat({ lastUpdate: 1 });
    await createChat({ lastUpdate: 2 });
    await list.setArchived(older, true);
    const view = { sortKey: "newest-update", search: "", showArchived: true } as const;
    const shown = list.visibleChats(await list.readChatList(), new Map(), view);
    expect(shown.map((chat) => [chat.id, chat.archived])).toEqual([
      [older, true],
      [expect.any(String), false],
    ]);
    await list.setArchived(older, false);
    expect((await data.chatRepository.get(older)).archived).toBe(false);
  });

  it("waits for an open session's pending saves, so neither overwrites the other", async () => {
    const presetId = await createLocalPreset(backend);
    const id = await createChat();
    const { createChatSession } = await import("./chat-session");
    const session = await createChatSession(id, presetId);
    // The session's write is held back on the wire while the list archives and copies the chat.
    executeDelays.push(40);
    const sending = session.processMessage("/send Three");
    const archiving = list.setArchived(id, true);
    const copying = list.duplicateChat(id);
    await Promise.all([sending, archiving]);
    const copyId = await copying;
    await session.dispose();
    const stored = await data.chatRepository.get(id);
    expect(stored.archived).toBe(true);
    expect(stored.messages.map((m) => m.content)).toEqual(["One", "Two", "Three"]);
    expect((await data.chatRepository.get(copyId)).messages.map((m) => m.content)).toEqual(["One", "Two", "Three"]);
  });

  it("reports a chat that is gone", async () => {
    await expect(list.setArchived("missing-chat", true)).rejects.toThrow("Chat not found");
    await expect(list.duplicateChat("missing-chat")).rejects.toThrow("Chat not found");
  });
});
