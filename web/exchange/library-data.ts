import { getTableColumns, getTableName } from "drizzle-orm";
import { toSnakeCase } from "drizzle-orm/casing";
import { APP_VERSION } from "../app-version";
import { tables } from "../data/query-builder";
import type { SqlConnection, SqlStatements } from "../data/sql-connection";

// Every table of the library, read and written as raw rows below the record types. The import file
// is untrusted: it may name only these tables, and only the columns the database really has.

/** Where the host keeps its migration bookkeeping; never exported, reset or imported into. */
const BOOKKEEPING_TABLE = "_migrations";

interface TableRules {
  /** Columns holding a JSON list as text; a row whose text does not read as one is refused. */
  jsonLists: Set<string>;
  /** Columns holding a flag as 0 or 1. */
  flags: Set<string>;
}

const tableRules: ReadonlyMap<string, TableRules> = new Map(
  Object.values(tables).map((table) => {
    const rules: TableRules = { jsonLists: new Set(), flags: new Set() };
    for (const [property, column] of Object.entries(getTableColumns(table))) {
      if (column.columnType === "SQLiteTextJson") rules.jsonLists.add(toSnakeCase(property));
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

function readsAsList(text: string): boolean {
  try {
    return Array.isArray(JSON.parse(text));
  } catch {
    return false;
  }
}

function isValidValue(column: string, value: unknown, rules: TableRules): boolean {
  if (rules.jsonLists.has(column)) return typeof value === "string" && readsAsList(value);
  if (rules.flags.has(column)) return value === 0 || value === 1;
  return value === null || typeof value === "string" || typeof value === "number";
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
    const refusal = new Error(`Invalid data format for table ${name}`);
    const rules = tableRules.get(name);
    if (rules === undefined || !Array.isArray(rows)) throw refusal;
    const columns = new Set(
      (await sql.select<{ name: string }>("SELECT name FROM pragma_table_info(?)", [name])).map((column) => column.name),
    );
    for (const row of rows) {
      if (!isPlainObject(row)) throw refusal;
      const entries = Object.entries(row);
      if (entries.length === 0) throw refusal;
      for (const [column, value] of entries) {
        if (!columns.has(column) || !isValidValue(column, value, rules)) throw refusal;
      }
    }
    checked.push({ name, rows: rows as Record<string, unknown>[] });
  }
  return checked;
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
      throw error;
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
