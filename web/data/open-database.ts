import { createMessageWriters } from "./message-writer";
import { createQueryBuilder, type Database } from "./query-builder";
import { createRepositories, type Repositories } from "./repository";
import { DATABASE_URL, prepareLibrary } from "./library-ready";
import { loadSqlConnection, type SqlConnection } from "./sql-connection";

export interface DataStore extends Repositories, ReturnType<typeof createMessageWriters> {
  sqlConnection: SqlConnection;
  database: Database;
}

/**
 * Builds the query builder, the repositories and the message writers on a library that is opened,
 * migrated and seeded (or on such an opening already under way).
 */
export async function openDatabase(
  prepared: Promise<SqlConnection> = loadSqlConnection(DATABASE_URL).then(prepareLibrary),
): Promise<DataStore> {
  const sqlConnection = await prepared;
  const database = createQueryBuilder(sqlConnection);
  return { sqlConnection, database, ...createRepositories(database), ...createMessageWriters(sqlConnection) };
}
