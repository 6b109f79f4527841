import { getTableColumns, getTableName } from "drizzle-orm";
import { toSnakeCase } from "drizzle-orm/casing";
import { APP_VERSION } from "../app-version";
import { tables } from "../data/query-builder";
import type { SqlConnection, SqlStatements } from "../data/sql-connection";
import { takenIdentifierTable } from "../data/repository";
import { shownVersionProblem } from "../data/shown-version";

// Every table of the library, read and written as raw rows below the record types. The import file
// is untrusted: it may name only these tables, and only the columns the database really has.

/** Where the host keeps its migration bookkeeping; never exported, reset or imported into. */
const BOOKKEEPING_TABLE = "_migrations";

interface TableRules {
  /** Columns holding a JSON list as text; a row whose text does not read as one is refused. */
  jsonLists: Set<string>;
  /** Columns holding a flag as 0 or 1. */
  flags: Set<string>;
  /** Columns holding a chat's messages, each of which must show one of its versions. */
  messageLists: Set<string>;
}

const tableRules: ReadonlyMap<string, TableRules> = new Map(
  Object.values(tables).map((table) => {
    const rules: TableRules = { jsonLists: new Set(), flags: new Set(), messageLists: new Set() };
    for (const [property, column] of Object.entries(getTableColumns(table))) {
      if (column.columnType === "SQLiteTextJson") rules.jsonLists.add(toSnakeCase(property));
      if (property === "messages") rules.messageLists.add(toSnakeCase(property));
      if (column.columnType === "SQLiteBoolean") rules.flags.add(toSnakeCase(property));
    }
    return [getTableName(table), rules];
  }),
);

export const LIBRARY_TABLES: readonly string[] = [...tableRules.keys()];

export interface DataExport {
  version: string;
  exported_at: string;
  tables: Record<string, Record<string, unknown>[]>;
}

export interface Progress {
  done: number;
  total: number;
}

export type ProgressListener = (progress: Progress) => void;

export function exportFileName(now: Date = new Date()): string {
  return `export_data_${now.toISOString()}.txt`;
}

function quoted(identifier: string): string {
  return `"${identifier.replaceAll('"', '""')}"`;
}

/** The tables of the database's catalogue, in its order, without SQLite's own and the bookkeeping. */
export async function listTables(sql: SqlStatements): Promise<string[]> {
  const rows = await sql.select<{ name: string }>(
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name <> ?",
    [BOOKKEEPING_TABLE],
  );
  return rows.map((row) => row.name);
}

/** Every table's rows as stored, as the document's text; one step of progress per table. */
export async function exportAllData(sql: SqlStatements, onProgress: ProgressListener = () => undefined): Promise<string> {
  const names = await listTables(sql);
  // Without a prototype, any table name is stored as an own member.
  const exported: Record<string, Record<string, unknown>[]> = Object.create(null);
  onProgress({ done: 0, total: names.length });
  for (const [index, name] of names.entries()) {
    exported[name] = await sql.select(`SELECT * from ${quoted(name)}`);
    onProgress({ done: index + 1, total: names.length });
  }
  const document: DataExport = { version: APP_VERSION, exported_at: new Date().toISOString(), tables: exported };
  return JSON.stringify(document, null, 2);
}

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function jsonList(value: unknown): unknown[] | undefined {
  if (typeof value !== "string") return undefined;
  try {
    const list: unknown = JSON.parse(value);
    return Array.isArray(list) ? list : undefined;
  } catch {
    return undefined;
  }
}

// Below the record checks otherwise, but a message that points at no version breaks its chat.
function messageListProblem(messages: unknown[]): string | undefined {
  for (const message of messages) {
    if (typeof message !== "object" || message === null) continue;
    const problem = shownVersionProblem(message);
    if (problem !== undefined) return problem;
  }
  return undefined;
}

/** The refusal of a value that cannot stand in the column, or undefined when it can. */
function valueRefusal(refusal: string, column: string, value: unknown, rules: TableRules): string | undefined {
  if (rules.jsonLists.has(column)) {
    const list = jsonList(value);
    if (list === undefined) return refusal;
    const problem = rules.messageLists.has(column) ? messageListProblem(list) : undefined;
    return problem === undefined ? undefined : `${refusal}: ${problem}`;
  }
  if (rules.flags.has(column)) return value === 0 || value === 1 ? undefined : refusal;
  return value === null || typeof value === "string" || typeof value === "number" ? undefined : refusal;
}

interface TableColumn {
  name: string;
  notnull: number;
  dflt_value: string | null;
}

// Checked here rather than left to the database, whose refusal would reach the user as its own text.
function missingColumn(schema: readonly TableColumn[], row: Record<string, unknown>): string | undefined {
  const lacks = (column: TableColumn) => (Object.hasOwn(row, column.name) ? row[column.name] === null : column.dflt_value === null);
  return schema.find((column) => column.notnull === 1 && lacks(column))?.name;
}

interface CheckedTable {
  name: string;
  rows: Record<string, unknown>[];
}

/** The document's tables, each checked against the live schema; refuses the first fault it finds. */
async function checkedTables(document: unknown, sql: SqlStatements): Promise<CheckedTable[]> {
  if (!isPlainObject(document) || !isPlainObject(document.tables)) throw new Error("Invalid data format");
  const checked: CheckedTable[] = [];
  for (const [name, rows] of Object.entries(document.tables)) {
    const refusal = `Invalid data format for table ${name}`;
    const rules = tableRules.get(name);
    if (rules === undefined || !Array.isArray(rows)) throw new Error(refusal);
    const schema = await sql.select<TableColumn>("SELECT name, \"notnull\", dflt_value FROM pragma_table_info(?)", [name]);
    const columns = new Set(schema.map((column) => column.name));
    for (const [index, row] of rows.entries()) {
      if (!isPlainObject(row)) throw new Error(refusal);
      const entries = Object.entries(row);
      if (entries.length === 0) throw new Error(refusal);
      for (const [column, value] of entries) {
        const refused = columns.has(column) ? valueRefusal(refusal, column, value, rules) : refusal;
        if (refused !== undefined) throw new Error(refused);
      }
      const missing = missingColumn(schema, row);
      if (missing !== undefined) throw new Error(`${refusal}: row ${index + 1} has no value for ${missing}`);
    }
    checked.push({ name, rows: rows as Record<string, unknown>[] });
  }
  return checked;
}

const ITEM_NAMES: Readonly<Record<string, string>> = {
  characters: "Character",
  lore: "Lorebook",
  chats: "Chat",
  instruct_chats: "Instruct chat",
  templates: "Template",
  generation_presets: "Connection preset",
};

/**
 * A refusal in words for an import the database refused over a taken identifier, naming the first
 * record of the file whose identifier is stored already or repeated in the file; undefined for any
 * other failure. Read after the rollback, so only what was stored before counts as stored.
 */
async function takenRecordRefusal(sql: SqlStatements, checked: CheckedTable[], error: unknown): Promise<Error | undefined> {
  const table = takenIdentifierTable(error);
  const rows = checked.find((candidate) => candidate.name === table)?.rows;
  if (table === undefined || rows === undefined) return undefined;
  const stored = await sql.select<{ id: string }>(`SELECT id FROM ${quoted(table)} WHERE id IN (SELECT value FROM json_each(?))`, [
    JSON.stringify(rows.map((row) => row.id)),
  ]);
  const seen = new Set<unknown>(stored.map((row) => row.id));
  for (const row of rows) {
    if (seen.has(row.id)) return new Error(`${ITEM_NAMES[table]} "${String(row.name ?? row.id)}" is already in the library`);
    seen.add(row.id);
  }
  return undefined;
}

/** Bound values per statement: SQLite's smallest limit on any build. */
const MAX_BOUND_VALUES = 999;
/** Text per statement, roughly: each statement crosses to the host as one request. */
const MAX_BATCH_TEXT = 4_000_000;

const textLength = (row: Record<string, unknown>): number =>
  Object.values(row).reduce<number>((sum, value) => sum + (typeof value === "string" ? value.length : 8), 0);

/**
 * The rows in order, as runs that one statement can insert together: rows naming the same columns
 * in the same order, within the bound-value and text limits. One statement per row would cost a
 * round trip to the host for every row.
 */
export function insertBatches(rows: readonly Record<string, unknown>[]): Record<string, unknown>[][] {
  const batches: Record<string, unknown>[][] = [];
  let batch: Record<string, unknown>[] = [];
  let columns = "";
  let values = 0;
  let text = 0;
  for (const row of rows) {
    const names = Object.keys(row);
    const key = JSON.stringify(names);
    const size = textLength(row);
    if (batch.length > 0 && (key !== columns || values + names.length > MAX_BOUND_VALUES || text + size > MAX_BATCH_TEXT)) {
      batches.push(batch);
      batch = [];
      values = 0;
      text = 0;
    }
    batch.push(row);
    columns = key;
    values += names.length;
    text += size;
  }
  if (batch.length > 0) batches.push(batch);
  return batches;
}

function insertStatement(table: string, batch: readonly Record<string, unknown>[]): string {
  const columns = Object.keys(batch[0]);
  const placeholders = `(${columns.map(() => "?").join(", ")})`;
  return `INSERT INTO ${quoted(table)} (${columns.map(quoted).join(", ")}) VALUES ${batch.map(() => placeholders).join(", ")}`;
}

/**
 * Adds every row of the document to its table as it stands (identifiers and stamps kept), all or
 * nothing: the document is checked before the transaction, and any failure rolls it back.
 */
export async function importAllData(
  connection: SqlConnection,
  text: string,
  onProgress: ProgressListener = () => undefined,
): Promise<void> {
  const document: unknown = JSON.parse(text);
  const version = isPlainObject(document) ? document.version : undefined;
  console.log("Importing from version " + String(version) + " import");

  await connection.exclusive(async (sql) => {
    const checked = await checkedTables(document, sql);
    const total = checked.reduce((sum, table) => sum + table.rows.length, 0);
    let done = 0;
    onProgress({ done, total });
    await sql.execute("BEGIN");
    try {
      for (const { name, rows } of checked) {
        for (const batch of insertBatches(rows)) {
          await sql.execute(insertStatement(name, batch), batch.flatMap((row) => Object.values(row)));
          done += batch.length;
          onProgress({ done, total });
        }
      }
      await sql.execute("COMMIT");
    } catch (error) {
      await rollBack(sql);
      console.error("Error importing data:", error);
      throw (await takenRecordRefusal(sql, checked, error)) ?? error;
    }
  });
}

/** Deletes every row of every table in one transaction; answers the identifiers of the deleted presets. */
export function resetAllData(connection: SqlConnection): Promise<string[]> {
  return connection.exclusive(async (sql) => {
    const names = await listTables(sql);
    await sql.execute("BEGIN");
    try {
      const presets = names.includes("generation_presets")
        ? await sql.select<{ id: string }>("SELECT id FROM generation_presets")
        : [];
      for (const name of names) await sql.execute(`DELETE FROM ${quoted(name)}`);
      await sql.execute("COMMIT");
      return presets.map((preset) => preset.id);
    } catch (error) {
      console.error("Error resetting data:", error);
      await rollBack(sql);
      throw error;
    }
  });
}

// A failure may have ended the transaction already; then there is nothing to roll back.
async function rollBack(sql: SqlStatements): Promise<void> {
  await sql.execute("ROLLBACK").catch(() => undefined);
}
