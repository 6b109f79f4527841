import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MIGRATIONS_TABLE, SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";
import { libraryReady, startStatements, USER_CHARACTER } from "./library-ready";
import { openDatabase } from "./open-database";
import { createQueryBuilder } from "./query-builder";
import { insertCharacterSchema } from "./record-schemas";
import { characters } from "./schema";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);

let host: SqlHostStandin;

beforeEach(() => {
  host = new SqlHostStandin();
  useSqlHostStandin(host);
});

afterEach(() => host.dispose());

const storedCharacters = () => host.connection().prepare("SELECT * FROM characters").all();

describe("the database start", () => {
  it("opens, migrates and seeds the user character once", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_760_000_000_000);
    try {
      await openDatabase();
    } finally {
      vi.useRealTimers();
    }
    expect(storedCharacters()).toEqual([
      {
        id: expect.stringMatching(/^[0-9A-Za-z]{11}$/),
        last_update: 1_760_000_000_000,
        name: "User",
        definition:
          "A basic character representing the user. You can customize this character or create new ones to interact with your chat sessions.",
        greetings: "[]",
        tagline: "A default user character you can use.",
        creator_notes: null,
        avatar: null,
      },
    ]);
    await vi.waitFor(() =>
      expect(host.logRecords).toEqual([expect.objectContaining({ level: 3, message: '["Creating default user character"]' })]),
    );

    host = host.restart();
    await openDatabase();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(storedCharacters()).toHaveLength(1);
    expect(host.logRecords).toEqual([]);
  });

  it("seeds a user character that passes the character check, which the seed itself skips", () => {
    expect(insertCharacterSchema.parse({ ...USER_CHARACTER, greetings: [], lastUpdate: 0 })).toEqual({
      ...USER_CHARACTER,
      greetings: [],
      lastUpdate: 0,
    });
  });

  it("seeds again at the next start after the library was emptied", async () => {
    await openDatabase();
    host.connection().exec("DELETE FROM characters");
    host = host.restart();
    const { characterRepository, database } = await openDatabase();
    const [{ id }] = await database.query.characters.findMany({ columns: { id: true } });
    expect(await characterRepository.get(id)).toMatchObject({ ...USER_CHARACTER, greetings: [] });
  });

  it("writes the start's statements as the query builder writes them", () => {
    const builder = createQueryBuilder(host as never);
    expect(startStatements).toEqual({
      anyCharacter: builder.select({ id: characters.id }).from(characters).limit(1).toSQL().sql,
      insertCharacter: builder.insert(characters).values({ ...USER_CHARACTER, greetings: [], lastUpdate: 0 }).toSQL().sql,
    });
  });

  it("keeps the rollback journal", async () => {
    await openDatabase();
    expect(host.connection().pragma("journal_mode", { simple: true })).toBe("delete");
  });

  it("fails when the host refuses the load, seeding nothing", async () => {
    await openDatabase();
    host.connection().exec(`UPDATE ${MIGRATIONS_TABLE} SET checksum = zeroblob(48) WHERE version = 1`);
    host.connection().exec("DELETE FROM characters");
    host = host.restart();
    await expect(openDatabase()).rejects.toBe("migration 1 was previously applied but has been modified");
    host = host.restart([]);
    await expect(openDatabase()).rejects.toMatch(/^migration \d was previously applied but is missing/);
  });
});

describe("the database module", () => {
  it("holds importers back until the library is open and seeded", async () => {
    const module = await import("./database");
    expect(Object.keys(module).sort()).toEqual([
      "characterRepository",
      "characters",
      "chatMessageWriter",
      "chatRepository",
      "database",
      "generationPresetRepository",
      "instructChatRepository",
      "instructMessageWriter",
      "isNotNull",
      "loreRepository",
      "sql",
      "sqlConnection",
      "templateRepository",
    ]);
    expect(module.sqlConnection.db).toBe("sqlite:data.db");
    const rows = await module.database
      .select({ name: module.characters.name })
      .from(module.characters)
      .where(module.isNotNull(module.characters.tagline));
    expect(rows).toEqual([{ name: "User" }]);
  });

  it("takes the opening that the page's entry started, so the host opens the library once", async () => {
    const started = libraryReady();
    expect(libraryReady()).toBe(started);
    const module = await import("./database");
    expect(module.sqlConnection).toBe(await started);
  });
});
