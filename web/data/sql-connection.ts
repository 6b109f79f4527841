import { invoke } from "../bridge";

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** Statements on one database of the host's SQL service. */
export interface SqlStatements {
  execute(query: string, values?: unknown[]): Promise<ExecuteResult>;
  select<TRow = Record<string, unknown>>(query: string, values?: unknown[]): Promise<TRow[]>;
}

/** A database opened by the host's SQL service; `db` names it in every later call. */
export interface SqlConnection extends SqlStatements {
  readonly db: string;
  /**
   * Runs `work` with sole use of the database. The host runs a database's calls one after another on
   * one connection, so a transaction that `work` begins would take in any other call made meanwhile;
   * every call through this object therefore waits until `work` has settled. `work` must use the
   * statements it is given, never this object (that would wait for itself).
   */
  exclusive<T>(work: (statements: SqlStatements) => Promise<T>): Promise<T>;
}

export async function loadSqlConnection(url: string): Promise<SqlConnection> {
  const db = await invoke<string>("plugin:sql|load", { db: url });
  return gatedConnection(db, {
    async execute(query, values = []) {
      const [rowsAffected, lastInsertId] = await invoke<[number, number]>("plugin:sql|execute", { db, query, values });
      return { rowsAffected, lastInsertId };
    },
    select<TRow>(query: string, values: unknown[] = []) {
      return invoke<TRow[]>("plugin:sql|select", { db, query, values });
    },
  });
}

const ignore = (): void => undefined;

export function gatedConnection(db: string, direct: SqlStatements): SqlConnection {
  let held: Promise<unknown> | undefined;

  // Each caller checks right before it acts, with no pause in between: another holder may take over
  // while one waits, and a turn begins only when nobody holds.
  return {
    db,
    async execute(query, values) {
      while (held !== undefined) await held.then(ignore, ignore);
      return direct.execute(query, values);
    },
    async select<TRow>(query: string, values?: unknown[]) {
      while (held !== undefined) await held.then(ignore, ignore);
      return direct.select<TRow>(query, values);
    },
    async exclusive(work) {
      while (held !== undefined) await held.then(ignore, ignore);
      const running = work(direct);
      held = running;
      try {
        return await running;
      } finally {
        if (held === running) held = undefined;
      }
    },
  };
}
