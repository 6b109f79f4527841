import { invoke } from "../bridge";

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** A database opened by the host's SQL service; `db` names it in every later call. */
export interface SqlConnection {
  readonly db: string;
  execute(query: string, values?: unknown[]): Promise<ExecuteResult>;
  select<TRow = Record<string, unknown>>(query: string, values?: unknown[]): Promise<TRow[]>;
}

export async function loadSqlConnection(url: string): Promise<SqlConnection> {
  const db = await invoke<string>("plugin:sql|load", { db: url });
  return {
    db,
    async execute(query, values = []) {
      const [rowsAffected, lastInsertId] = await invoke<[number, number]>("plugin:sql|execute", { db, query, values });
      return { rowsAffected, lastInsertId };
    },
    select<TRow>(query: string, values: unknown[] = []) {
      return invoke<TRow[]>("plugin:sql|select", { db, query, values });
    },
  };
}
