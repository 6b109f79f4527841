// The whole-library export, import and reset on the real migrations in real SQLite.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { SqlConnection } from "../data/sql-connection";
import { chatMessage } from "../test-support/chat-backend";
import { MIGRATIONS_TABLE, SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";
import { exportAllData, exportFileName, importAllData, insertBatches, LIBRARY_TABLES, resetAllData } from "./library-data";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);

let host: SqlHostStandin;
let data: typeof import("../data/database");
/** Every statement the operations under test sent, in order. */
const sent: string[] = [];
/** When set, a statement waits for it before it goes to the host. */
let beforeSending: ((query: string) => Promise<void>) | undefined;
let connection: SqlConnection;

beforeAll(async () => {
  host = new SqlHostStandin();
  useSqlHostStandin(host);
  data = await import("../data/database");
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  // The page's own connection, watched where its statements reach the host.
  connection = data.sqlConnection;
  const answer = host.invoke.bind(host);
  vi.spyOn(host, "invoke").mockImplementation(async (command: string, args?: unknown) => {
    const query = (args as { query?: string } | undefined)?.query;
    if (query !== undefined) {
      sent.push(query);
      await beforeSending?.(query);
    }
    return answer(command, args);
  });
});

afterAll(() => host.dispose());

beforeEach(() => {
  const db = host.connection();
  for (const table of LIBRARY_TABLES) db.exec(`DELETE FROM ${table}`);
  sent.length = 0;
  beforeSending = undefined;
});

const rows = (table: string) => host.connection().prepare(`SELECT * FROM ${table}`).all();
const counts = () => Object.fromEntries(LIBRARY_TABLES.map((table) => [table, rows(table).length]));
const catalogueTables = () =>
  host
    .connection()
    .prepare(`SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name <> '${MIGRATIONS_TABLE}'`)
    .pluck()
    .all() as string[];
const withoutStamp = (text: string) => text.replace(/"exported_at": "[^"]*"/, "");

async function fillLibrary(): Promise<void> {
  await data.characterRepository.create({ name: "User", definition: "me", tagline: "", greetings: [], lastUpdate: 11 });
  const aiId = await data.characterRepository.create({
    name: "Mira",
    definition: "A \"quoted\" pilot 🚀",
    tagline: "line",
    greetings: ["Hi", "Hello\nthere"],
    creatorNotes: "notes",
    avatar: "data:image/png;base64,iVBORw0KGgo=",
  });
  const loreId = await data.loreRepository.create({ name: "World", entries: [{ id: "e1", name: "Sea", content: "Salt" }] });
  await data.chatRepository.create({
    name: "Voyage",
    userCharacter: aiId,
    characters: [aiId],
    lore: [{ id: loreId, disabledEntries: ["e1"] }],
    createDate: 5,
    archived: true,
    totalTokens: 42,
    messages: [chatMessage("m1", aiId, "Ahoy", { meta: { model: "m", timeTaken: 1.25, extra: "kept" } })],
  });
  await data.instructChatRepository.create({ name: "Ask", createDate: 7, messages: [], systemPrompt: "" });
  await data.templateRepository.create({ name: "T", systemPrompt: "S", template: "{{ chat }}" });
  await data.generationPresetRepository.create({
    name: "P",
    generationProvider: "openai-compatible",
    generationServer: "http://localhost:1",
    generationModel: "m",
    temperature: 0.7,
    topP: null,
    seed: 3,
  });
}

describe("export", () => {
  it("writes a fresh library as the six tables in catalogue order with the user character alone", async () => {
    await data.characterRepository.create({ name: "User", definition: "me", tagline: "", greetings: [], lastUpdate: 1 });
    const progress: string[] = [];
    const text = await exportAllData(connection, ({ done, total }) => progress.push(`${done}/${total}`));
    const document = JSON.parse(text);

    expect(Object.keys(document)).toEqual(["version", "exported_at", "tables"]);
    expect(document.version).toMatch(/^\d+\.\d+\.\d+/);
    expect(new Date(document.exported_at).toISOString()).toBe(document.exported_at);
    const catalogue = catalogueTables();
    expect(Object.keys(document.tables)).toEqual(catalogue);
    expect([...catalogue].sort()).toEqual(["characters", "chats", "generation_presets", "instruct_chats", "lore", "templates"]);
    expect(document.tables.characters).toEqual(rows("characters"));
    expect(Object.keys(document.tables.characters[0])).toEqual(["id", "last_update", "name", "definition", "greetings", "tagline", "creator_notes", "avatar"]);
    for (const table of catalogue.filter((name) => name !== "characters")) expect(document.tables[table]).toEqual([]);
    expect(text).toBe(JSON.stringify(document, null, 2));
    expect(progress).toEqual(["0/6", "1/6", "2/6", "3/6", "4/6", "5/6", "6/6"]);
  });

  it("names the file by the time in UTC with milliseconds", () => {
    expect(exportFileName(new Date(Date.UTC(2025, 0, 2, 3, 4, 5, 6)))).toBe("export_data_2025-01-02T03:04:05.006Z.txt");
  });
});

describe("insert batches", () => {
  const row = (columns: number, text = "") => Object.fromEntries(Array.from({ length: columns }, (_, index) => [`c${index}`, index === 0 ? text : index]));
  const sizes = (batches: unknown[][]) => batches.map((batch) => batch.length);

  it.each([
    ["no rows", [], []],
    ["rows with the same columns", [row(3), row(3), row(3)], [3]],
    ["a change of columns", [row(3), row(3), row(2), row(3)], [2, 1, 1]],
    ["the same columns in another order", [{ a: 1, b: 2 }, { b: 2, a: 1 }], [1, 1]],
    ["more bound values than SQLite allows at least", Array.from({ length: 500 }, () => row(5)), [199, 199, 102]],
    ["rows of much text", Array.from({ length: 5 }, () => row(2, "x".repeat(1_500_000))), [2, 2, 1]],
    ["one row beyond every limit", [row(2, "x".repeat(5_000_000)), row(2)], [1, 1]],
  ])("splits %s", (_case, rows, expected) => {
    const batches = insertBatches(rows);
    expect(sizes(batches)).toEqual(expected);
    expect(batches.flat()).toEqual(rows);
  });
});

describe("import", () => {
  it("restores every row byte for byte after a reset, and refuses the same file a second time", async () => {
    await fillLibrary();
    const before = await exportAllData(connection);
    const stored = Object.fromEntries(LIBRARY_TABLES.map((table) => [table, rows(table)]));

    await resetAllData(connection);
    expect(Object.values(counts())).toEqual([0, 0, 0, 0, 0, 0]);

    const progress: number[] = [];
    await importAllData(connection, before, ({ done }) => progress.push(done));
    expect(Object.fromEntries(LIBRARY_TABLES.map((table) => [table, rows(table)]))).toEqual(stored);
    expect(withoutStamp(await exportAllData(connection))).toBe(withoutStamp(before));
    expect(progress[0]).toBe(0);
    expect(progress.at(-1)).toBe(7);
    expect(progress.every((done, index) => index === 0 || done > progress[index - 1])).toBe(true);

    sent.length = 0;
    const first = catalogueTables()[0];
    await expect(importAllData(connection, before)).rejects.toBe(`error returned from database: (code: 1555) UNIQUE constraint failed: ${first}.id`);
    expect(sent.at(-1)).toBe("ROLLBACK");
    expect(Object.fromEntries(LIBRARY_TABLES.map((table) => [table, rows(table)]))).toEqual(stored);
  });

  const good = { id: "chatAAAA01", last_update: 1, name: "Fine", user_character: "u", create_date: 1 };
  it.each([
    ["a table outside the library", { spells: [] }, "spells"],
    ["the bookkeeping table", { [MIGRATIONS_TABLE]: [{ version: 99 }] }, MIGRATIONS_TABLE],
    ["a table called __proto__", JSON.parse('{"__proto__": []}'), "__proto__"],
    ["an object where a list belongs", { chats: { 0: good } }, "chats"],
    ["a column the table lacks", { chats: [{ ...good, colour: "red" }] }, "chats"],
    ["a column called __proto__", { chats: [JSON.parse(`{"id": "x1234567", "__proto__": "x"}`)] }, "chats"],
    ["a column called constructor", { chats: [{ ...good, constructor: "x" }] }, "chats"],
    ["a row that is no object", { chats: [["chatAAAA01"]] }, "chats"],
    ["an empty row", { chats: [{}] }, "chats"],
    ["a JSON column that does not parse", { chats: [{ ...good, messages: "[{" }] }, "chats"],
    ["a JSON column that is no list", { lore: [{ id: "loreAAAA01", last_update: 1, name: "L", entries: "{}" }] }, "lore"],
    ["a flag that is neither 0 nor 1", { instruct_chats: [{ id: "instAAAA01", last_update: 1, name: "I", create_date: 1, archived: 2 }] }, "instruct_chats"],
    ["a value that is an object", { templates: [{ id: "tmplAAAA01", last_update: 1, name: { a: 1 }, system_prompt: "s", template: "t" }] }, "templates"],
  ])("refuses %s and stores nothing", async (_case, badTables, name) => {
    const document = { version: "1", exported_at: "", tables: { templates: [{ id: "tmplBBBB01", last_update: 1, name: "T", system_prompt: "s", template: "t" }], ...badTables } };
    await expect(importAllData(connection, JSON.stringify(document))).rejects.toThrow(`Invalid data format for table ${name}`);
    expect(counts()).toEqual(Object.fromEntries(LIBRARY_TABLES.map((table) => [table, 0])));
    expect(sent).not.toContain("BEGIN");
  });

  // Only the database's own constraints stand between the file and the tables; its refusal is the failure.
  it.each([
    ["an identifier the file repeats", { characters: ["First", "Second"].map((name) => ({ id: "charTWICE01", last_update: 1, name, definition: "d", greetings: "[]", tagline: "" })) }, "(code: 1555) UNIQUE constraint failed: characters.id"],
    ["a required column left out", { lore: [{ id: "loreAAAA01", name: "no stamp" }] }, "(code: 1299) NOT NULL constraint failed: lore.last_update"],
    ["null in a required column", { templates: [{ id: "tmplAAAA01", last_update: 1, name: null, system_prompt: "s", template: "t" }] }, "(code: 1299) NOT NULL constraint failed: templates.name"],
    ["null where the column has a default", { instruct_chats: [{ id: "instAAAA01", last_update: 1, name: "I", create_date: 1, system_prompt: null }] }, "(code: 1299) NOT NULL constraint failed: instruct_chats.system_prompt"],
    ["a row without an identifier", { characters: [{ last_update: 1, name: "C", definition: "d", tagline: "" }] }, "(code: 1299) NOT NULL constraint failed: characters.id"],
  ])("fails on %s with the database's text, rolled back", async (_case, badTables, refusal) => {
    const document = { version: "1", exported_at: "", tables: { templates: [{ id: "tmplBBBB01", last_update: 1, name: "T", system_prompt: "s", template: "t" }], ...badTables } };
    await expect(importAllData(connection, JSON.stringify(document))).rejects.toBe(`error returned from database: ${refusal}`);
    expect(counts()).toEqual(Object.fromEntries(LIBRARY_TABLES.map((table) => [table, 0])));
    expect(sent.filter((query) => !query.startsWith("SELECT")).at(0)).toBe("BEGIN");
    expect(sent.at(-1)).toBe("ROLLBACK");
  });

  it("takes a row that leaves out columns with defaults", async () => {
    const document = { version: "1", exported_at: "", tables: { lore: [{ id: "loreAAAA01", last_update: 1, name: "Bare" }] } };
    await importAllData(connection, JSON.stringify(document));
    expect(rows("lore")).toEqual([{ id: "loreAAAA01", last_update: 1, name: "Bare", entries: "[]" }]);
  });

  // Such messages were stored by earlier versions; reading mends them, the library file keeps them.
  it("takes back, row for row, chats whose message shows a version it does not have", async () => {
    const versions = (activeIndex: number) => JSON.stringify([
      chatMessage("m1", "u", "Hi"),
      chatMessage("m2", "u", "Shown", { activeIndex, alternatives: [{ content: "Other", reasoning: "" }] }),
    ]);
    const db = host.connection();
    for (const [index, activeIndex] of [5, -1, 0.5].entries()) {
      db.prepare("INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES (?, 1, 'Old', 'u', '[]', '[]', 1, ?)")
        .run(`chatOLD00${index}`, versions(activeIndex));
      db.prepare("INSERT INTO instruct_chats (id, last_update, name, create_date, messages) VALUES (?, 1, 'Old', 1, ?)").run(`instOLD00${index}`, versions(activeIndex));
    }
    const stored = Object.fromEntries(LIBRARY_TABLES.map((table) => [table, rows(table)]));
    const exported = await exportAllData(connection);
    await resetAllData(connection);
    await importAllData(connection, exported);
    expect(Object.fromEntries(LIBRARY_TABLES.map((table) => [table, rows(table)]))).toEqual(stored);
  });

  it("fails on a file that is no JSON before anything is sent", async () => {
    await expect(importAllData(connection, "not json")).rejects.toThrow(SyntaxError);
    expect(sent).toEqual([]);
  });

  it("rolls back the rows before a statement the database refuses", async () => {
    const lorebook = { id: "loreAAAA01", last_update: 1, name: "Twice", entries: "[]" };
    const document = {
      version: "1",
      tables: { templates: [{ id: "tmplAAAA01", last_update: 1, name: "T", system_prompt: "s", template: "t" }], lore: [lorebook, lorebook] },
    };
    await expect(importAllData(connection, JSON.stringify(document))).rejects.toBe("error returned from database: (code: 1555) UNIQUE constraint failed: lore.id");
    expect(sent.slice(-2)).toEqual([expect.stringMatching(/^INSERT INTO "lore"/), "ROLLBACK"]);
    expect(rows("templates")).toEqual([]);
  });

  it("stores many rows with mixed column lists in few statements, in order", async () => {
    const template = (index: number) => ({ id: `tmpl${String(index).padStart(6, "0")}`, last_update: index, name: `T${index}`, system_prompt: "s", template: "t" });
    const reordered = (index: number) => ({ name: `R${index}`, id: `tmplR${String(index).padStart(5, "0")}`, template: "t", system_prompt: "s", last_update: index });
    const rowsIn = [...Array.from({ length: 450 }, (_, index) => template(index)), reordered(1), reordered(2), template(450)];
    const progress: number[] = [];
    await importAllData(connection, JSON.stringify({ version: "1", tables: { templates: rowsIn } }), ({ done }) => progress.push(done));
    const stored = host.connection().prepare("SELECT id, last_update, name, system_prompt, template FROM templates ORDER BY rowid").all();
    expect(stored).toEqual(rowsIn.map((row) => ({ id: row.id, last_update: row.last_update, name: row.name, system_prompt: "s", template: "t" })));
    const inserts = sent.filter((query) => query.startsWith("INSERT"));
    expect(inserts.length).toBeLessThan(10);
    expect(progress.at(-1)).toBe(rowsIn.length);
  });

  it("binds every value, so text that looks like SQL is stored as it stands", async () => {
    const name = `x'); DROP TABLE chats; --`;
    const document = { version: "1", tables: { templates: [{ id: "tmplAAAA01", last_update: 1, name, system_prompt: "s", template: "t" }] } };
    await importAllData(connection, JSON.stringify(document));
    expect(rows("templates")).toEqual([{ id: "tmplAAAA01", last_update: 1, name, system_prompt: "s", template: "t" }]);
    expect(rows("chats")).toEqual([]);
  });

  it("holds back every other write of the page until the import has ended, so a rollback undoes only the import", async () => {
    const document = {
      version: "1",
      tables: {
        templates: [{ id: "tmplAAAA01", last_update: 1, name: "T", system_prompt: "s", template: "t" }],
        lore: [1, 2].map(() => ({ id: "loreAAAA01", last_update: 1, name: "Twice", entries: "[]" })),
      },
    };
    let pageWrite: Promise<string> | undefined;
    // The page writes once the transaction is open, before the import's first row.
    beforeSending = async (query) => {
      if (!query.startsWith("INSERT") || pageWrite !== undefined) return;
      pageWrite = data.instructChatRepository.create({ name: "Typed meanwhile", createDate: 1, messages: [] });
      await new Promise((resolve) => setTimeout(resolve, 20));
    };
    const importing = importAllData(connection, JSON.stringify(document));
    await expect(importing).rejects.toBeDefined();
    await pageWrite;
    expect(rows("templates")).toEqual([]);
    expect(rows("instruct_chats")).toMatchObject([{ name: "Typed meanwhile" }]);
  });
});

describe("reset", () => {
  it("empties every table of the library, keeps the bookkeeping and answers the deleted presets", async () => {
    await fillLibrary();
    const presetIds = rows("generation_presets").map((row) => (row as { id: string }).id);
    const migrations = host.connection().prepare(`SELECT * FROM ${MIGRATIONS_TABLE}`).all();
    sent.length = 0;

    expect(await resetAllData(connection)).toEqual(presetIds);
    expect(Object.values(counts())).toEqual([0, 0, 0, 0, 0, 0]);
    expect(host.connection().prepare(`SELECT * FROM ${MIGRATIONS_TABLE}`).all()).toEqual(migrations);
    expect(sent.filter((query) => !query.startsWith("SELECT"))).toEqual([
      "BEGIN",
      ...catalogueTables().map((name) => `DELETE FROM "${name}"`),
      "COMMIT",
    ]);
  });
});
