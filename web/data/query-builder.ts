import { drizzle, type SqliteRemoteDatabase } from "drizzle-orm/sqlite-proxy";
import { characters, chats, generationPresets, instructChats, lore, templates } from "./schema";
import type { SqlConnection } from "./sql-connection";

export const tables = { characters, lore, chats, instructChats, templates, generationPresets };

export type Database = SqliteRemoteDatabase<typeof tables>;

type Method = "run" | "all" | "values" | "get";

/**
 * The builder maps each row's values back to properties by position, so this relies on the host
 * keeping every row object's members in the statement's column order.
 */
export function createQueryBuilder(connection: SqlConnection): Database {
  async function send(query: string, params: unknown[], method: Method): Promise<{ rows: unknown[] }> {
    if (method === "run") {
      await connection.execute(query, params);
      return { rows: [] };
    }
    const rows = (await connection.select(query, params)).map((row) => Object.values(row));
    if (method === "get") {
      // An absent row (not an empty one) is what makes a single-row read yield undefined.
      return { rows: rows[0] as unknown[] };
    }
    return { rows };
  }

  // The three-argument form is the one that passes `casing` on to the dialect.
  return drizzle(
    (query, params, method) => send(query, params, method),
    async (batch) => {
      const results: { rows: unknown[] }[] = [];
      for (const { sql, params, method } of batch) {
        results.push(await send(sql, params, method));
      }
      return results;
    },
    { schema: tables, casing: "snake_case" },
  );
}
