import { loadSqlConnection, type SqlConnection } from "./sql-connection";

export const DATABASE_URL = "sqlite:data.db";

let loading: Promise<SqlConnection> | undefined;

/**
 * Asks the host once per run to open the library, applying pending migrations. The page's entry
 * asks first thing, so that the host does this while the page's scripts still load; the database
 * module then takes the same answer.
 */
export function loadLibrary(): Promise<SqlConnection> {
  if (loading === undefined) {
    loading = loadSqlConnection(DATABASE_URL);
    // The reason reaches the database module, which waits for it; nobody waiting yet is no fault.
    loading.catch(() => undefined);
  }
  return loading;
}
