import { inArray, isNotNull, sql } from "drizzle-orm";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { z } from "zod";
import { errorToastText } from "../app-errors";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";
import { openDatabase, type DataStore } from "./open-database";
import type { Repository } from "./repository";
import { characters, chats } from "./schema";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);

let host: SqlHostStandin;
let store: DataStore;

beforeEach(async () => {
  host = new SqlHostStandin();
  useSqlHostStandin(host);
  store = await openDatabase();
  host.connection().exec("DELETE FROM characters");
});

afterEach(() => {
  host.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const count = (table: string) =>
  (host.connection().prepare(`SELECT count(*) AS n FROM ${table}`).get() as { n: number }).n;

const meta = { model: "m", createdAt: 1_700_000_000_000, timeTaken: 1.25, tokens: 12, provider: { cached: true } };

const fullRecords = () => ({
  character: {
    name: "Ada",
    definition: "{{char}} guides {{user}}.",
    greetings: ["Hello", ""],
    tagline: "",
    creatorNotes: "notes",
    avatar: "data:image/webp;base64,UklGRg==",
  },
  lore: { name: "World", entries: [{ id: "entry-1", name: "Sky", content: "Blue" }] },
  chat: {
    name: "",
    userCharacter: "user-char",
    characters: ["user-char", "gone-char"],
    lore: [{ id: "lore-1", disabledEntries: ["entry-1"] }],
    instruction: null,
    createDate: 1_700_000_000_000,
    messages: [
      {
        id: "msg-1",
        characterId: "SYSTEM_NOTE",
        content: "Hi",
        reasoning: "",
        userInstruction: "be kind",
        meta,
        summary: "greeting",
        activeIndex: 1,
        alternatives: [{ content: "Hey", reasoning: "r", meta: { custom: [1, 2] } }],
      },
    ],
    archived: true,
    totalTokens: 321,
  },
  instructChat: {
    name: "Q",
    systemPrompt: "",
    createDate: 5,
    archived: false,
    totalTokens: 0,
    messages: [
      { id: "m", role: "assistant" as const, content: "A", reasoning: "", meta, activeIndex: 0, alternatives: [] },
    ],
  },
  template: { name: "Default", systemPrompt: "Be brief.", template: "{% for c in characters %}{{ c.name }}{% endfor %}" },
  preset: {
    name: "Local",
    generationProvider: "openai-compatible",
    generationServer: "http://127.0.0.1:8080/v1",
    generationModel: "model",
    generationKey: null,
    providerOptions: '{"a":1}',
    reasoning: "high" as const,
    maxTokens: 512,
    temperature: 1,
    seed: Number.MAX_SAFE_INTEGER,
    topK: 40,
    topP: 0.95,
    minP: -0.5,
    frequencyPenalty: 140737488355327,
    presencePenalty: 0,
  },
});

type AnyRepository = Repository<Record<string, unknown>, Record<string, unknown>>;

const kinds = [
  { kind: "character", repository: () => store.characterRepository, table: "characters", notFound: "Character not found" },
  { kind: "lore", repository: () => store.loreRepository, table: "lore", notFound: "Lore not found" },
  { kind: "chat", repository: () => store.chatRepository, table: "chats", notFound: "Chat not found" },
  {
    kind: "instructChat",
    repository: () => store.instructChatRepository,
    table: "instruct_chats",
    notFound: "Instruct chat not found",
  },
  { kind: "template", repository: () => store.templateRepository, table: "templates", notFound: "Template not found" },
  {
    kind: "preset",
    repository: () => store.generationPresetRepository,
    table: "generation_presets",
    notFound: "Generation preset not found",
  },
] as const;

describe.each(kinds)("the $kind repository", ({ kind, repository, table, notFound }) => {
  const repo = () => repository() as unknown as AnyRepository;
  const record = () => fullRecords()[kind] as Record<string, unknown>;

  it("creates a record with a new identifier and the current time, and reads it back whole", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_750_000_000_000);
    const id = await repo().create(record());
    expect(id).toMatch(/^[0-9A-Za-z]{11}$/);
    expect(await repo().get(id)).toEqual({ id, lastUpdate: 1_750_000_000_000, ...record() });
  });

  it("keeps a given identifier and time", async () => {
    const id = await repo().create({ ...record(), id: "given_id-1", lastUpdate: 42 });
    expect(id).toBe("given_id-1");
    expect(await repo().get(id)).toMatchObject({ id, lastUpdate: 42 });
  });

  it("refuses an existing identifier with the host's text and writes nothing", async () => {
    await repo().create({ ...record(), id: "taken-id-1", lastUpdate: 1 });
    const again = repo().create({ ...record(), id: "taken-id-1", lastUpdate: 2 });
    await expect(again).rejects.toBe(`error returned from database: (code: 1555) UNIQUE constraint failed: ${table}.id`);
    expect(count(table)).toBe(1);
    expect(await repo().get("taken-id-1")).toMatchObject({ lastUpdate: 1 });
  });

  it("validates before sending anything", async () => {
    const calls = vi.spyOn(host, "invoke");
    await expect(repo().create({ ...record(), id: "bad" })).rejects.toBeInstanceOf(z.ZodError);
    await expect(repo().update("whatever", { id: "some-id-1" })).rejects.toBeInstanceOf(z.ZodError);
    expect(calls).not.toHaveBeenCalled();
  });

  it("throws its not-found text for an identifier without record", async () => {
    const id = await repo().create(record());
    await repo().delete(id);
    await expect(repo().get(id)).rejects.toThrow(new Error(notFound));
    await expect(repo().get("never-there")).rejects.toThrow(new Error(notFound));
  });

  it("updates and deletes nothing for an unknown identifier", async () => {
    const id = await repo().create(record());
    const before = await repo().get(id);
    await expect(repo().update("never-there", record())).resolves.toBeUndefined();
    await expect(repo().delete("never-there")).resolves.toBeUndefined();
    expect(count(table)).toBe(1);
    expect(await repo().get(id)).toEqual(before);
  });

  it("stamps the current time on update only when the record carries a time", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const id = await repo().create({ ...record(), lastUpdate: 1 });
    vi.setSystemTime(2_000_000_000_000);
    await repo().update(id, record());
    expect(await repo().get(id)).toMatchObject({ lastUpdate: 1 });
    await repo().update(id, { ...record(), lastUpdate: 1 });
    expect(await repo().get(id)).toMatchObject({ lastUpdate: 2_000_000_000_000 });
  });

  it("never rewrites the identifier on update", async () => {
    const id = await repo().create(record());
    await repo().update(id, { ...record(), id: "other-id-1" });
    await expect(repo().get(id)).resolves.toMatchObject({ id });
    await expect(repo().get("other-id-1")).rejects.toThrow(notFound);
  });
});

describe("record details", () => {
  it("writes every given property on update and leaves omitted ones as stored", async () => {
    const { chat } = fullRecords();
    const id = await store.chatRepository.create(chat);
    const { archived: _archived, totalTokens: _totalTokens, ...withoutCounters } = chat;
    await store.chatRepository.update(id, { ...withoutCounters, name: "Renamed", messages: [], instruction: "Go" });
    expect(await store.chatRepository.get(id)).toMatchObject({
      name: "Renamed",
      messages: [],
      instruction: "Go",
      archived: true,
      totalTokens: 321,
    });
  });

  it("fills the column defaults of omitted properties", async () => {
    const chatId = await store.chatRepository.create({
      name: "c",
      userCharacter: "u",
      characters: [],
      lore: [],
      createDate: 1,
      messages: [],
    });
    const instructId = await store.instructChatRepository.create({ name: "i", createDate: 1, messages: [] });
    const presetId = await store.generationPresetRepository.create(fullRecords().preset);
    expect(await store.chatRepository.get(chatId)).toMatchObject({ archived: false, totalTokens: 0, instruction: null });
    expect(await store.instructChatRepository.get(instructId)).toMatchObject({
      systemPrompt: "You are a helpful assistant.",
      archived: false,
    });
    const minimal = await store.characterRepository.create({ name: "n", definition: "d", greetings: [], tagline: "t" });
    expect(await store.characterRepository.get(minimal)).toMatchObject({ creatorNotes: null, avatar: null });
    expect(await store.generationPresetRepository.get(presetId)).toMatchObject({ generationKey: null });
  });

  it("stores booleans as 0 and 1, JSON as text and whole numbers as integers", async () => {
    const { chat, preset } = fullRecords();
    const chatId = await store.chatRepository.create(chat);
    const presetId = await store.generationPresetRepository.create(preset);
    const db = host.connection();
    expect(
      db.prepare("SELECT archived, typeof(last_update) AS t, characters FROM chats WHERE id = ?").get(chatId),
    ).toEqual({ archived: 1, t: "integer", characters: '["user-char","gone-char"]' });
    expect(
      db
        .prepare("SELECT typeof(max_tokens) AS m, typeof(seed) AS s, typeof(temperature) AS t FROM generation_presets WHERE id = ?")
        .get(presetId),
    ).toEqual({ m: "integer", s: "integer", t: "real" });
  });

  it("reads a stored 0 or any other number than 1 as archived false", async () => {
    const id = await store.chatRepository.create(fullRecords().chat);
    host.connection().prepare("UPDATE chats SET archived = 2 WHERE id = ?").run(id);
    expect(await store.chatRepository.get(id)).toMatchObject({ archived: false });
  });

  it("stores nothing that validation dropped", async () => {
    const { chat } = fullRecords();
    const withStrays: unknown = { ...chat, unknown: "x", messages: [{ ...chat.messages[0], stray: 1 }] };
    const id = await store.chatRepository.create(withStrays as typeof chat);
    const stored = host.connection().prepare("SELECT messages FROM chats WHERE id = ?").pluck().get(id) as string;
    expect(JSON.parse(stored)).toEqual(chat.messages);
  });

  it("answers the create-failure text when the insert returns no row", async () => {
    vi.spyOn(host, "invoke").mockResolvedValueOnce([]);
    await expect(store.generationPresetRepository.create(fullRecords().preset)).rejects.toThrow(
      new Error("Failed to create generation preset"),
    );
  });

  it("leaves references to a deleted record in place", async () => {
    const characterId = await store.characterRepository.create(fullRecords().character);
    const chatId = await store.chatRepository.create({
      ...fullRecords().chat,
      userCharacter: characterId,
      characters: [characterId],
    });
    await store.characterRepository.delete(characterId);
    expect(await store.chatRepository.get(chatId)).toMatchObject({ userCharacter: characterId, characters: [characterId] });
  });
});

describe("the version a message shows", () => {
  // One message with one alternative: two versions, so activeIndex 0 or 1.
  const chatKinds = [
    {
      kind: "role-play",
      table: "chats",
      repository: () => store.chatRepository as unknown as AnyRepository,
      writer: () => store.chatMessageWriter as (id: string, index: number, message: unknown) => Promise<boolean>,
      record: () => fullRecords().chat as Record<string, unknown>,
      message: () => fullRecords().chat.messages[0] as Record<string, unknown>,
    },
    {
      kind: "instruct",
      table: "instruct_chats",
      repository: () => store.instructChatRepository as unknown as AnyRepository,
      writer: () => store.instructMessageWriter as (id: string, index: number, message: unknown) => Promise<boolean>,
      record: () => fullRecords().instructChat as Record<string, unknown>,
      message: () => ({ ...fullRecords().instructChat.messages[0], id: "msg-1", alternatives: [{ content: "B", reasoning: "" }] }),
    },
  ];
  const withIndex = (kind: (typeof chatKinds)[number], activeIndex: unknown) => ({
    ...kind.record(),
    messages: [{ ...kind.message(), activeIndex }],
  });
  const refusedWith = async (write: Promise<unknown>): Promise<string | undefined> => {
    const error: unknown = await write.then(
      () => undefined,
      (refusal: unknown) => refusal,
    );
    expect(error).toBeInstanceOf(z.ZodError);
    return errorToastText(error);
  };

  const pointers = [
    { activeIndex: 5, shown: "5" },
    { activeIndex: -1, shown: "-1" },
    { activeIndex: 0.5, shown: "0.5" },
  ];
  const writes = [
    { write: "create", run: (kind: (typeof chatKinds)[number], record: Record<string, unknown>) => kind.repository().create(record) },
    {
      write: "update",
      run: async (kind: (typeof chatKinds)[number], record: Record<string, unknown>) =>
        kind.repository().update(await kind.repository().create(withIndex(kind, 0)), record),
    },
    {
      write: "one message",
      run: async (kind: (typeof chatKinds)[number], record: Record<string, unknown>) =>
        kind.writer()(await kind.repository().create(withIndex(kind, 0)), 0, (record.messages as unknown[])[0]),
    },
  ];

  describe.each(chatKinds)("in a $kind chat", (kind) => {
    it.each(writes.flatMap((write) => pointers.map((pointer) => ({ ...write, ...pointer }))))(
      "$write with activeIndex $shown and one alternative is refused, naming the message, and changes nothing",
      async ({ run, activeIndex, shown }) => {
        const text = await refusedWith(run(kind, withIndex(kind, activeIndex)));
        expect(text).toBe(`Message "msg-1": activeIndex ${shown} is not a whole number from 0 to 1`);
        const stored = host.connection().prepare(`SELECT messages FROM ${kind.table}`).pluck().all() as string[];
        for (const messages of stored) expect(JSON.parse(messages)[0].activeIndex).toBe(0);
      },
    );

    it.each([0, 1])("stores activeIndex %i with one alternative by every write", async (activeIndex) => {
      const id = await kind.repository().create(withIndex(kind, activeIndex));
      await kind.repository().update(id, withIndex(kind, activeIndex));
      expect(await kind.writer()(id, 0, { ...kind.message(), activeIndex })).toBe(true);
      expect(await kind.repository().get(id)).toMatchObject({ messages: [{ activeIndex }] });
    });

    it.each(pointers)("a chat stored with activeIndex $shown reads showing its last version and saves again", async ({ activeIndex }) => {
      const id = await kind.repository().create(withIndex(kind, 0));
      const stored = { ...kind.message(), activeIndex };
      host.connection().prepare(`UPDATE ${kind.table} SET messages = ? WHERE id = ?`).run(JSON.stringify([stored]), id);

      const opened = await kind.repository().get(id);
      expect(opened.messages).toEqual([{ ...stored, activeIndex: 1 }]);
      await kind.repository().update(id, { ...opened, name: "Saved again" });
      expect(await kind.repository().get(id)).toMatchObject({ name: "Saved again", messages: [{ ...stored, activeIndex: 1 }] });
    });
  });
});

describe("query builder", () => {
  async function library() {
    const { character, chat } = fullRecords();
    const withAvatar = await store.characterRepository.create({ ...character, id: "char-with-avatar" });
    const without = await store.characterRepository.create({ ...character, id: "char-no-avatar", avatar: null });
    const chatId = await store.chatRepository.create(chat);
    return { withAvatar, without, chatId };
  }

  it("reads chosen or excluded columns", async () => {
    await library();
    const listed = await store.database.query.characters.findMany({ columns: { avatar: false } });
    expect(listed.map((row) => Object.keys(row))).toEqual(
      Array(2).fill(["id", "lastUpdate", "name", "definition", "greetings", "tagline", "creatorNotes"]),
    );
    expect(await store.database.query.characters.findMany({ columns: { id: true, name: true } })).toEqual([
      { id: "char-with-avatar", name: "Ada" },
      { id: "char-no-avatar", name: "Ada" },
    ]);
  });

  it("selects by a list of identifiers, none for an empty list", async () => {
    await library();
    const pick = (ids: string[]) =>
      store.database.query.characters.findMany({ columns: { id: true }, where: inArray(characters.id, ids) });
    expect(await pick(["char-no-avatar", "missing"])).toEqual([{ id: "char-no-avatar" }]);
    expect(await pick([])).toEqual([]);
  });

  it("adds a computed value", async () => {
    const { chatId } = await library();
    const rows = await store.database.query.chats.findMany({
      columns: { id: true },
      extras: { messageCount: sql<number>`json_array_length(${chats.messages})`.as("message_count") },
    });
    expect(rows).toEqual([{ id: chatId, messageCount: 1 }]);
  });

  it("filters with the not-NULL condition", async () => {
    await library();
    const rows = await store.database.select({ id: characters.id }).from(characters).where(isNotNull(characters.avatar));
    expect(rows).toEqual([{ id: "char-with-avatar" }]);
  });

  it("yields undefined from a single-row read that finds nothing", async () => {
    await library();
    expect(await store.database.query.characters.findFirst({ where: inArray(characters.id, ["missing"]) })).toBeUndefined();
    expect(await store.database.select().from(characters).where(inArray(characters.id, ["missing"])).get()).toBeUndefined();
    expect(
      await store.database.query.characters.findFirst({ columns: { id: true }, where: inArray(characters.id, ["char-no-avatar"]) }),
    ).toEqual({ id: "char-no-avatar" });
  });

  it("runs a batch one query after another", async () => {
    await library();
    const [updated, names] = await store.database.batch([
      store.database.update(characters).set({ name: "Renamed" }).where(inArray(characters.id, ["char-no-avatar"])),
      store.database.select({ name: characters.name }).from(characters),
    ]);
    expect(updated).toEqual({ rows: [] });
    expect(names).toEqual([{ name: "Ada" }, { name: "Renamed" }]);
  });
});
