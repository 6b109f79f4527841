import { getTableConfig } from "drizzle-orm/sqlite-core";
import { afterEach, describe, expect, it } from "vitest";
import { DATA_DB_URL, MIGRATIONS_TABLE, readMigrations, SqlHostStandin } from "../test-support/sql-host-standin";
import { tables } from "./query-builder";

let host: SqlHostStandin;

afterEach(() => host.dispose());

async function started(migrations = readMigrations()): Promise<SqlHostStandin> {
  host = new SqlHostStandin({ migrations });
  await host.invoke("plugin:sql|load", { db: DATA_DB_URL });
  return host;
}

// [name, type, NOT NULL, default, primary key] in stored order
type Column = [string, string, 0 | 1, string | null, 0 | 1];

const finalSchema: Record<string, Column[]> = {
  characters: [
    ["id", "text", 1, null, 1],
    ["last_update", "integer", 1, null, 0],
    ["name", "text", 1, null, 0],
    ["definition", "text", 1, null, 0],
    ["greetings", "text", 1, "'[]'", 0],
    ["tagline", "text", 1, null, 0],
    ["creator_notes", "text", 0, null, 0],
    ["avatar", "text", 0, null, 0],
  ],
  chats: [
    ["id", "text", 1, null, 1],
    ["last_update", "integer", 1, null, 0],
    ["name", "text", 1, null, 0],
    ["user_character", "text", 1, null, 0],
    ["characters", "text", 1, "'[]'", 0],
    ["lore", "text", 1, "'[]'", 0],
    ["instruction", "text", 0, null, 0],
    ["create_date", "integer", 1, null, 0],
    ["messages", "text", 1, "'[]'", 0],
    ["archived", "integer", 1, "false", 0],
    ["total_tokens", "integer", 1, "0", 0],
  ],
  generation_presets: [
    ["id", "text", 1, null, 1],
    ["last_update", "integer", 1, null, 0],
    ["name", "text", 1, null, 0],
    ["generation_provider", "text", 1, null, 0],
    ["generation_server", "text", 1, null, 0],
    ["generation_model", "text", 1, null, 0],
    ["generation_key", "text", 0, null, 0],
    ["provider_options", "text", 0, null, 0],
    ["max_tokens", "integer", 0, null, 0],
    ["temperature", "real", 0, null, 0],
    ["seed", "integer", 0, null, 0],
    ["top_k", "real", 0, null, 0],
    ["top_p", "real", 0, null, 0],
    ["min_p", "real", 0, null, 0],
    ["frequency_penalty", "real", 0, null, 0],
    ["presence_penalty", "real", 0, null, 0],
    ["reasoning", "text", 0, null, 0],
  ],
  instruct_chats: [
    ["id", "text", 1, null, 1],
    ["last_update", "integer", 1, null, 0],
    ["name", "text", 1, null, 0],
    ["system_prompt", "text", 1, "'You are a helpful assistant.'", 0],
    ["create_date", "integer", 1, null, 0],
    ["archived", "integer", 1, "false", 0],
    ["total_tokens", "integer", 1, "0", 0],
    ["messages", "text", 1, "'[]'", 0],
  ],
  lore: [
    ["id", "text", 1, null, 1],
    ["last_update", "integer", 1, null, 0],
    ["name", "text", 1, null, 0],
    ["entries", "text", 1, "'[]'", 0],
  ],
  templates: [
    ["id", "text", 1, null, 1],
    ["last_update", "integer", 1, null, 0],
    ["name", "text", 1, null, 0],
    ["system_prompt", "text", 1, null, 0],
    ["template", "text", 1, null, 0],
  ],
};

function storedColumns(table: string): Column[] {
  return (
    host.connection().prepare(`PRAGMA table_info(${table})`).all() as {
      name: string;
      type: string;
      notnull: 0 | 1;
      dflt_value: string | null;
      pk: 0 | 1;
    }[]
  ).map((column) => [column.name, column.type.toLowerCase(), column.notnull, column.dflt_value, column.pk]);
}

describe("a fresh database", () => {
  it("ends in the final schema, column for column", async () => {
    await started();
    for (const [table, columns] of Object.entries(finalSchema)) {
      expect(storedColumns(table), table).toEqual(columns);
    }
  });

  it("holds only the six tables, the bookkeeping table and the primary-key indexes", async () => {
    await started();
    const objects = host
      .connection()
      .prepare("SELECT type, name FROM sqlite_master ORDER BY type, name")
      .all()
      .map((row) => Object.values(row as object).join(" "));
    expect(objects).toEqual(
      [
        "index sqlite_autoindex_characters_1",
        "index sqlite_autoindex_chats_1",
        "index sqlite_autoindex_generation_presets_1",
        "index sqlite_autoindex_instruct_chats_1",
        "index sqlite_autoindex_lore_1",
        `index sqlite_autoindex_${MIGRATIONS_TABLE}_1`,
        "index sqlite_autoindex_templates_1",
        "table characters",
        "table chats",
        "table generation_presets",
        "table instruct_chats",
        "table lore",
        `table ${MIGRATIONS_TABLE}`,
        "table templates",
      ].sort(),
    );
  });

  it("is what the page's table definitions describe", async () => {
    await started();
    for (const table of Object.values(tables)) {
      const config = getTableConfig(table);
      const described = config.columns.map((column): Column => {
        const name = column.name.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);
        return [name, column.getSQLType(), column.notNull ? 1 : 0, null, column.primary ? 1 : 0];
      });
      const stored = storedColumns(config.name).map(([name, type, notNull, , pk]): Column => [name, type, notNull, null, pk]);
      const byName = (a: Column, b: Column) => a[0].localeCompare(b[0]);
      expect(described.sort(byName), config.name).toEqual(stored.sort(byName));
    }
  });

  it("stores the declared defaults for omitted columns", async () => {
    await started();
    const db = host.connection();
    db.prepare("INSERT INTO chats (id, last_update, name, user_character, create_date) VALUES ('chat-0001', 1, '', 'u', 1)").run();
    db.prepare("INSERT INTO instruct_chats (id, last_update, name, create_date) VALUES ('inst-0001', 1, '', 1)").run();
    expect(db.prepare("SELECT archived, total_tokens, characters, lore, messages FROM chats").get()).toEqual({
      archived: 0,
      total_tokens: 0,
      characters: "[]",
      lore: "[]",
      messages: "[]",
    });
    expect(db.prepare("SELECT system_prompt, archived, total_tokens FROM instruct_chats").get()).toEqual({
      system_prompt: "You are a helpful assistant.",
      archived: 0,
      total_tokens: 0,
    });
  });
});

describe("upgrading a version-2 library", () => {
  const oldCharacters = [
    // id, first_message, short_description, alternate_greetings, avatar
    ["with-first", "F", "Short", '["A","B"]', "data:image/webp;base64,AA"],
    ["no-first-1", null, null, '[ "kept",  "as is" ]', null],
    ["empty-first", "", "", '["A"]', null],
    ["only-first", "Hello", null, "[]", null],
  ] as const;

  async function upgraded() {
    const migrations = readMigrations();
    await started(migrations.slice(0, 2));
    const insert = host
      .connection()
      .prepare(
        "INSERT INTO characters (id, last_update, name, description, first_message, short_description, " +
          "alternate_greetings, avatar) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      );
    oldCharacters.forEach(([id, first, short, alternates, avatar], index) =>
      insert.run(id, 1000 + index, `Name ${index}`, `Description ${index}`, first, short, alternates, avatar),
    );
    host = host.restart(migrations);
    await host.invoke("plugin:sql|load", { db: DATA_DB_URL });
    return host.connection().prepare("SELECT * FROM characters ORDER BY last_update").all();
  }

  it("folds the first message into the greetings, in order", async () => {
    const rows = (await upgraded()) as { id: string; greetings: string }[];
    expect(rows.map((row) => [row.id, row.greetings])).toEqual([
      ["with-first", '["F","A","B"]'],
      ["no-first-1", '[ "kept",  "as is" ]'],
      ["empty-first", '["","A"]'],
      ["only-first", '["Hello"]'],
    ]);
  });

  it("renames the fields and keeps every character's data", async () => {
    const rows = await upgraded();
    expect(rows).toEqual(
      oldCharacters.map(([id, , short, , avatar], index) => ({
        id,
        last_update: 1000 + index,
        name: `Name ${index}`,
        definition: `Description ${index}`,
        greetings: expect.any(String),
        tagline: short ?? "",
        creator_notes: null,
        avatar,
      })),
    );
    for (const [table, columns] of Object.entries(finalSchema)) {
      expect(storedColumns(table), table).toEqual(columns);
    }
  });
});
