import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DATA_DB_URL, MIGRATIONS_TABLE, readMigrations, SqlHostStandin } from "./sql-host-standin";

let host: SqlHostStandin;

const execute = (query: string, values: unknown[] = []) =>
  host.invoke<[number, number]>("plugin:sql|execute", { db: DATA_DB_URL, query, values });
const select = (query: string, values: unknown[] = []) =>
  host.invoke<Record<string, unknown>[]>("plugin:sql|select", { db: DATA_DB_URL, query, values });

beforeEach(async () => {
  host = new SqlHostStandin();
  await host.invoke("plugin:sql|load", { db: DATA_DB_URL });
});

afterEach(() => host.dispose());

describe("load and migrations", () => {
  it("creates data.db in the configuration directory and records the four migrations", async () => {
    expect(existsSync(join(host.configDir, "data.db"))).toBe(true);
    const rows = host
      .connection()
      .prepare(`SELECT version, description, success, length(checksum) AS bytes FROM ${MIGRATIONS_TABLE}`)
      .all();
    expect(rows).toEqual([
      { version: 1, description: "create_initial_tables", success: 1, bytes: 48 },
      { version: 2, description: "add_generation_preset_reasoning", success: 1, bytes: 48 },
      { version: 3, description: "combine_character_greetings", success: 1, bytes: 48 },
      { version: 4, description: "rename_character_fields", success: 1, bytes: 48 },
    ]);
  });

  it("applies nothing at the next start and nothing at a second load in the same run", async () => {
    host.connection().prepare("INSERT INTO lore (id, last_update, name) VALUES ('kept-lore', 1, 'x')").run();
    await expect(host.invoke("plugin:sql|load", { db: DATA_DB_URL })).resolves.toBe(DATA_DB_URL);
    host = host.restart();
    await host.invoke("plugin:sql|load", { db: DATA_DB_URL });
    expect(await select("SELECT count(*) AS n FROM lore")).toEqual([{ n: 1 }]);
  });

  it.each([
    {
      name: "a modified migration",
      tamper: `UPDATE ${MIGRATIONS_TABLE} SET checksum = zeroblob(48) WHERE version = 3`,
      error: "migration 3 was previously applied but has been modified",
    },
    {
      name: "an unknown recorded migration",
      tamper: `INSERT INTO ${MIGRATIONS_TABLE} (version, description, success, checksum, execution_time)
        VALUES (5, 'x', TRUE, zeroblob(48), 1)`,
      error: "migration 5 was previously applied but is missing in the resolved migrations",
    },
    {
      name: "a half-applied migration",
      tamper: `UPDATE ${MIGRATIONS_TABLE} SET success = FALSE WHERE version = 2`,
      error: `migration 2 is partially applied; fix and remove row from \`${MIGRATIONS_TABLE}\` table`,
    },
  ])("refuses the next start after $name", async ({ tamper, error }) => {
    host.connection().exec(tamper);
    host = host.restart();
    await expect(host.invoke("plugin:sql|load", { db: DATA_DB_URL })).rejects.toBe(error);
  });

  it("rolls back only the failing migration", async () => {
    host.dispose();
    const [first, second] = readMigrations();
    const broken = { version: 3, description: "broken", sql: "CREATE TABLE x (a);\nSELEC 1;\n" };
    host = new SqlHostStandin({ migrations: [first, second, broken] });
    await expect(host.invoke("plugin:sql|load", { db: DATA_DB_URL })).rejects.toBe(
      'while executing migration 3: error returned from database: (code: 1) near "SELEC": syntax error',
    );
    host = host.restart([first, second]);
    await host.invoke("plugin:sql|load", { db: DATA_DB_URL });
    const tables = await select("SELECT name FROM sqlite_master WHERE name IN ('x', 'lore')");
    expect(tables).toEqual([{ name: "lore" }]);
  });

  it("refuses other schemes", async () => {
    await expect(host.invoke("plugin:sql|load", { db: "postgres:data" })).rejects.toBe(
      "invalid connection url: postgres:data",
    );
  });
});

describe("statements", () => {
  it("answers an insert with one row affected and the new row id", async () => {
    await execute("CREATE TABLE t (a)");
    await execute("INSERT INTO t VALUES (1)");
    expect(await execute("INSERT INTO t VALUES (?)", ["x"])).toEqual([1, 2]);
  });

  it("answers rows as objects in result-column order, by storage class", async () => {
    const [row] = await select("SELECT 1 AS z, 'text' AS a, NULL AS m, 2.5 AS b, x'0aff' AS blob");
    expect(Object.entries(row)).toEqual([
      ["z", 1],
      ["a", "text"],
      ["m", null],
      ["b", 2.5],
      ["blob", [10, 255]],
    ]);
  });

  it("keeps a repeated column name at its first position with the later value", async () => {
    const [row] = await select("SELECT 1 AS a, 2 AS b, 3 AS a");
    expect(Object.entries(row)).toEqual([
      ["a", 3],
      ["b", 2],
    ]);
  });

  it.each([
    { value: 3, column: "i", stored: "integer", read: 3 },
    { value: 3, column: "r", stored: "real", read: 3 },
    { value: 3, column: "n", stored: "real", read: 3 },
    { value: 2.5, column: "i", stored: "real", read: 2.5 },
    { value: true, column: "i", stored: "text", read: "true" },
    { value: [1, "a"], column: "n", stored: "text", read: '[1,"a"]' },
    { value: { k: null }, column: "n", stored: "text", read: '{"k":null}' },
    { value: null, column: "i", stored: "null", read: null },
    { value: new Uint8Array([1, 2]), column: "n", stored: "text", read: "[1,2]" },
  ])("binds $value into column $column as $stored", async ({ value, column, stored, read }) => {
    await execute("CREATE TABLE t (i integer, r real, n)");
    await execute(`INSERT INTO t (${column}) VALUES (?)`, [value]);
    expect(await select(`SELECT typeof(${column}) AS stored, ${column} AS value FROM t`)).toEqual([
      { stored, value: read },
    ]);
  });

  it("runs a statement without rows through select and answers no rows", async () => {
    expect(await select("CREATE TABLE t (a)")).toEqual([]);
    expect(await select("INSERT INTO t VALUES (7) RETURNING a, rowid AS id")).toEqual([{ a: 7, id: 1 }]);
  });

  it("keeps a transaction across separate calls", async () => {
    await execute("CREATE TABLE t (a)");
    for (const end of ["ROLLBACK", "COMMIT"]) {
      await execute("BEGIN");
      await execute("INSERT INTO t VALUES (1)");
      await execute("INSERT INTO t VALUES (2)");
      await execute(end);
    }
    expect(await select("SELECT count(*) AS n FROM t")).toEqual([{ n: 2 }]);
  });

  it("answers a journal-mode pragma through execute with no rows affected", async () => {
    const [rowsAffected] = await execute("PRAGMA journal_mode=DELETE;");
    expect(rowsAffected).toBe(0);
  });
});

describe("errors", () => {
  it.each([
    {
      name: "a duplicate primary key",
      call: () => execute("INSERT INTO lore (id, last_update, name) VALUES ('same-id-1', 1, 'a'), ('same-id-1', 1, 'b')"),
      error: "error returned from database: (code: 1555) UNIQUE constraint failed: lore.id",
    },
    {
      name: "a missing NOT NULL value",
      call: () => execute("INSERT INTO lore (id, last_update) VALUES ('lore-id-1', 1)"),
      error: "error returned from database: (code: 1299) NOT NULL constraint failed: lore.name",
    },
    {
      name: "a syntax error",
      call: () => select("SELEC 1"),
      error: 'error returned from database: (code: 1) near "SELEC": syntax error',
    },
    {
      name: "a database never loaded",
      call: () => host.invoke("plugin:sql|select", { db: "sqlite:other.db", query: "SELECT 1", values: [] }),
      error: "database sqlite:other.db not loaded",
    },
    {
      name: "a missing argument",
      call: () => host.invoke("plugin:sql|select", { db: DATA_DB_URL, values: [] }),
      error: "command plugin:sql|select missing required key query",
    },
    {
      name: "a bytes payload",
      call: () => host.invoke("plugin:sql|load", new Uint8Array([1])),
      error: "command plugin:sql|load expected a value for key db but the IPC call used a bytes payload",
    },
    { name: "an unknown service", call: () => host.invoke("plugin:fs|read"), error: "plugin fs not found" },
  ])("rejects $name with the host's text", async ({ call, error }) => {
    await expect(call()).rejects.toBe(error);
  });

  it("writes nothing when a multi-row insert fails", async () => {
    await execute("INSERT INTO lore (id, last_update, name) VALUES ('same-id-1', 1, 'a'), ('same-id-1', 1, 'b')").catch(
      () => undefined,
    );
    expect(await select("SELECT count(*) AS n FROM lore")).toEqual([{ n: 0 }]);
  });
});

describe("log command", () => {
  it("records the page's records and refuses unknown levels", async () => {
    await host.invoke("plugin:log|log", { level: 3, message: "x", location: "here" });
    await expect(host.invoke("plugin:log|log", { level: 6, message: "y" })).rejects.toMatch(/^invalid args `level`/);
    expect(host.logRecords).toEqual([{ level: 3, message: "x", location: "here" }]);
  });
});
