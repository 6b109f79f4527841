/// <reference types="node" />
// A stand-in for the host's SQL service (and its page log command) on a real SQLite file, for tests
// that run without the native host. It keeps the host's wire semantics: arguments travel as JSON,
// every number is bound as a double, booleans/arrays/objects as their JSON text, rows come back as
// objects in result-column order, and failures reject with the host's error text (a plain string).
//
// Use from a test beside the code:
//   vi.mock("../bridge", async () => (await import("./sql-host-standin")).standinBridge);
//   const host = new SqlHostStandin();   // fresh temp config directory, the four migrations registered
//   useSqlHostStandin(host);             // bridge calls now reach `host`
//   ... host.restart() for the next start of the program on the same files, host.dispose() at the end.
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import BetterSqlite3 from "better-sqlite3";
import { SQLITE_RESULT_CODES } from "./sqlite-result-codes";

export interface MigrationStep {
  version: number;
  description: string;
  sql: string;
}

export interface LogRecord {
  level: number;
  message: string;
  location?: string;
  file?: string;
  line?: number;
  keyValues?: Record<string, string>;
}

export const DATA_DB_URL = "sqlite:data.db";
// Built from the folder path: page environments rewrite `new URL(…, import.meta.url)` into a web address.
export const MIGRATIONS_DIR = join(import.meta.dirname, "../../native/config/migrations");
/** Where the stand-in keeps its migration bookkeeping; must match the host's choice. */
export const MIGRATIONS_TABLE = "_migrations";

/** Reads the migration texts byte for byte from files named `<version>_<description>.sql`. */
export function readMigrations(dir: string = MIGRATIONS_DIR): MigrationStep[] {
  return readdirSync(dir)
    .flatMap((name) => {
      const match = /^(\d+)_(.+)\.sql$/.exec(name);
      return match ? [{ version: Number(match[1]), description: match[2], sql: readFileSync(join(dir, name), "utf8") }] : [];
    })
    .sort((a, b) => a.version - b.version);
}

export interface SqlHostStandinOptions {
  /** The application's configuration directory; a new temporary one when left out. */
  configDir?: string;
  /** Migrations registered for "sqlite:data.db"; the project's four when left out. */
  migrations?: MigrationStep[];
}

type Args = Record<string, unknown>;
type SqlValue = string | number | null;

class HostError {
  constructor(readonly text: string) {}
}

function sqliteErrorText(error: unknown): string {
  if (error instanceof BetterSqlite3.SqliteError) {
    const code = SQLITE_RESULT_CODES[error.code.replace(/^SQLITE_/, "")] ?? 1;
    return `error returned from database: (code: ${code}) ${error.message}`;
  }
  return error instanceof Error ? error.message : String(error);
}

// What the bridge does to arguments on the way to the host.
function overTheWire(args: unknown): unknown {
  const text = JSON.stringify(args, (_key, value: unknown) => {
    if (value instanceof Map) return Object.fromEntries(value);
    if (value instanceof Uint8Array) return Array.from(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    return value;
  });
  return text === undefined ? undefined : JSON.parse(text);
}

function bindValue(value: unknown): SqlValue {
  if (value === null || typeof value === "string" || typeof value === "number") return value;
  return JSON.stringify(value);
}

function readValue(value: unknown): unknown {
  return Buffer.isBuffer(value) ? Array.from(value) : value;
}

export class SqlHostStandin {
  readonly configDir: string;
  /** Every record the page sent through "plugin:log|log", in arrival order. */
  readonly logRecords: LogRecord[] = [];
  private readonly ownsDir: boolean;
  private readonly migrations: MigrationStep[];
  private readonly pendingMigrations = new Map<string, MigrationStep[]>();
  private readonly databases = new Map<string, BetterSqlite3.Database>();

  constructor(options: SqlHostStandinOptions = {}) {
    this.ownsDir = options.configDir === undefined;
    this.configDir = options.configDir ?? mkdtempSync(join(tmpdir(), "calvora-sql-"));
    this.migrations = options.migrations ?? readMigrations();
    this.pendingMigrations.set(DATA_DB_URL, this.migrations);
  }

  /** Answers one bridge call the way the host does: a promise that settles once, rejecting with text. */
  async invoke<T>(command: string, args?: unknown): Promise<T> {
    await Promise.resolve();
    try {
      return this.dispatch(command, overTheWire(args)) as T;
    } catch (error) {
      throw error instanceof HostError ? error.text : sqliteErrorText(error);
    }
  }

  /** The open SQLite handle behind a loaded database, for checks a test makes beside the page. */
  connection(db: string = DATA_DB_URL): BetterSqlite3.Database {
    const database = this.databases.get(db);
    if (!database) throw new Error(`database ${db} not loaded`);
    return database;
  }

  /** Ends this run and starts the program again on the same files, with the same migrations registered. */
  restart(migrations: MigrationStep[] = this.migrations): SqlHostStandin {
    this.close();
    const next = new SqlHostStandin({ configDir: this.configDir, migrations });
    if (active === this) active = next;
    return next;
  }

  close(): void {
    for (const database of this.databases.values()) database.close();
    this.databases.clear();
  }

  /** Closes and removes the configuration directory when the stand-in made it. */
  dispose(): void {
    this.close();
    if (active === this) active = undefined;
    if (this.ownsDir) rmSync(this.configDir, { recursive: true, force: true });
  }

  private dispatch(command: string, args: unknown): unknown {
    switch (command) {
      case "plugin:sql|load":
        return this.load(requireText(command, args, "db"));
      case "plugin:sql|execute": {
        const db = this.loaded(command, args);
        return this.execute(db, requireText(command, args, "query"), requireValues(command, args));
      }
      case "plugin:sql|select": {
        const db = this.loaded(command, args);
        return this.select(db, requireText(command, args, "query"), requireValues(command, args));
      }
      case "plugin:log|log":
        return this.log(command, args);
    }
    const plugin = /^plugin:([^|]*)\|/.exec(command);
    if (plugin && plugin[1] !== "sql" && plugin[1] !== "log") throw new HostError(`plugin ${plugin[1]} not found`);
    throw new HostError(`Command ${command} not found`);
  }

  private load(url: string): string {
    const colon = url.indexOf(":");
    if (colon < 0 || url.slice(0, colon) !== "sqlite") throw new HostError(`invalid connection url: ${url}`);
    mkdirSync(this.configDir, { recursive: true });
    const database = new BetterSqlite3(join(this.configDir, url.slice(colon + 1)), { timeout: 5000 });
    database.pragma("foreign_keys = ON");
    const pending = this.pendingMigrations.get(url);
    // Taken out before running: a later load of the same URL in this run migrates nothing.
    this.pendingMigrations.delete(url);
    try {
      if (pending) migrate(database, pending);
    } catch (error) {
      database.close();
      throw error;
    }
    this.databases.get(url)?.close();
    this.databases.set(url, database);
    return url;
  }

  private loaded(command: string, args: unknown): BetterSqlite3.Database {
    const db = requireText(command, args, "db");
    const database = this.databases.get(db);
    if (!database) throw new HostError(`database ${db} not loaded`);
    return database;
  }

  private execute(database: BetterSqlite3.Database, query: string, values: unknown[]): [number, number] {
    const result = database.prepare(query).run(values.map(bindValue));
    return [result.changes, Number(result.lastInsertRowid)];
  }

  private select(database: BetterSqlite3.Database, query: string, values: unknown[]): Record<string, unknown>[] {
    const statement = database.prepare(query);
    if (!statement.reader) {
      statement.run(values.map(bindValue));
      return [];
    }
    const names = statement.columns().map((column) => column.name);
    return (statement.raw(true).all(values.map(bindValue)) as unknown[][]).map((row) => {
      // A repeated column name keeps the first position and the later value, as the host's rows do.
      const object: Record<string, unknown> = {};
      names.forEach((name, index) => {
        object[name] = readValue(row[index]);
      });
      return object;
    });
  }

  private log(command: string, args: unknown): null {
    const level = argsOf(command, args, "level").level;
    if (typeof level !== "number" || !Number.isInteger(level) || level < 1 || level > 5) {
      throw new HostError(`invalid args \`level\` for command \`log\`: invalid log level ${JSON.stringify(level)}`);
    }
    const record: LogRecord = { level, message: requireText(command, args, "message") };
    for (const key of ["location", "file", "line", "keyValues"] as const) {
      if (isArgs(args) && args[key] !== undefined && args[key] !== null) Object.assign(record, { [key]: args[key] });
    }
    this.logRecords.push(record);
    return null;
  }
}

function isArgs(args: unknown): args is Args {
  return typeof args === "object" && args !== null && !Array.isArray(args);
}

function argsOf(command: string, args: unknown, key: string): Args {
  if (Array.isArray(args)) {
    throw new HostError(`command ${command} expected a value for key ${key} but the IPC call used a bytes payload`);
  }
  if (!isArgs(args) || !(key in args)) throw new HostError(`command ${command} missing required key ${key}`);
  return args;
}

function requireText(command: string, args: unknown, key: string): string {
  const value = argsOf(command, args, key)[key];
  if (typeof value !== "string") {
    throw new HostError(`invalid args \`${key}\` for command \`${command}\`: invalid type: expected a string`);
  }
  return value;
}

function requireValues(command: string, args: unknown): unknown[] {
  const value = argsOf(command, args, "values").values;
  if (!Array.isArray(value)) {
    throw new HostError(`invalid args \`values\` for command \`${command}\`: invalid type: expected a sequence`);
  }
  return value;
}

function checksum(sql: string): Buffer {
  return createHash("sha384").update(sql, "utf8").digest();
}

function migrate(database: BetterSqlite3.Database, migrations: MigrationStep[]): void {
  database.exec(`CREATE TABLE IF NOT EXISTS ${MIGRATIONS_TABLE} (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
  );`);
  const dirty = database
    .prepare(`SELECT version FROM ${MIGRATIONS_TABLE} WHERE success = false ORDER BY version LIMIT 1`)
    .pluck()
    .get() as number | undefined;
  if (dirty !== undefined) {
    throw new HostError(
      `migration ${dirty} is partially applied; fix and remove row from \`${MIGRATIONS_TABLE}\` table`,
    );
  }
  const applied = new Map(
    (
      database.prepare(`SELECT version, checksum FROM ${MIGRATIONS_TABLE} ORDER BY version`).all() as {
        version: number;
        checksum: Buffer;
      }[]
    ).map((row) => [row.version, row.checksum]),
  );
  for (const version of applied.keys()) {
    if (!migrations.some((migration) => migration.version === version)) {
      throw new HostError(`migration ${version} was previously applied but is missing in the resolved migrations`);
    }
  }
  for (const migration of [...migrations].sort((a, b) => a.version - b.version)) {
    const recorded = applied.get(migration.version);
    if (recorded !== undefined) {
      if (!recorded.equals(checksum(migration.sql))) {
        throw new HostError(`migration ${migration.version} was previously applied but has been modified`);
      }
      continue;
    }
    const started = process.hrtime.bigint();
    database.exec("BEGIN");
    try {
      database.exec(migration.sql);
      database
        .prepare(
          `INSERT INTO ${MIGRATIONS_TABLE} (version, description, success, checksum, execution_time) VALUES (?, ?, TRUE, ?, -1)`,
        )
        .run(migration.version, migration.description, checksum(migration.sql));
      database.exec("COMMIT");
    } catch (error) {
      if (database.inTransaction) database.exec("ROLLBACK");
      throw new HostError(`while executing migration ${migration.version}: ${sqliteErrorText(error)}`);
    }
    database
      .prepare(`UPDATE ${MIGRATIONS_TABLE} SET execution_time = ? WHERE version = ?`)
      .run(Number(process.hrtime.bigint() - started), migration.version);
  }
}

let active: SqlHostStandin | undefined;

/** Routes the bridge stand-in to `host` (undefined: every call is refused, as by an absent host). */
export function useSqlHostStandin(host: SqlHostStandin | undefined): void {
  active = host;
}

/** A replacement for the page's bridge module; see the usage note at the top. */
export const standinBridge = {
  invoke<T>(command: string, args?: unknown): Promise<T> {
    return active ? active.invoke<T>(command, args) : Promise.reject("no host stand-in is active");
  },
};
