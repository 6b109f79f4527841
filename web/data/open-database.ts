import { logger } from "./logger";
import { createMessageWriters } from "./message-writer";
import { createQueryBuilder, type Database } from "./query-builder";
import { createRepositories, hostError, type Repositories } from "./repository";
import { DATABASE_URL } from "./library-load";
import { characters } from "./schema";
import { loadSqlConnection, type SqlConnection } from "./sql-connection";

export const USER_CHARACTER = {
  name: "User",
  definition:
    "A basic character representing the user. You can customize this character or create new ones to interact with your chat sessions.",
  tagline: "A default user character you can use.",
};

export interface DataStore extends Repositories, ReturnType<typeof createMessageWriters> {
  sqlConnection: SqlConnection;
  database: Database;
}

/**
 * Opens and migrates the library (or takes the connection of such an opening already under way),
 * then gives it a user character if it has none.
 */
export async function openDatabase(connection: Promise<SqlConnection> = loadSqlConnection(DATABASE_URL)): Promise<DataStore> {
  const sqlConnection = await connection;
  await sqlConnection.execute("PRAGMA journal_mode=DELETE;");
  const database = createQueryBuilder(sqlConnection);
  const repositories = createRepositories(database);

  // Checked at every start, so a library emptied by a reset gets its user back.
  const anyCharacter = await database.select({ id: characters.id }).from(characters).limit(1).get();
  if (anyCharacter === undefined) {
    logger.info("Creating default user character");
    // Written without the repository's check (a test holds this record to it), so that a first start
    // need not load the validation library before its first page.
    await hostError(database.insert(characters).values({ ...USER_CHARACTER, greetings: [], lastUpdate: Date.now() }));
  }

  return { sqlConnection, database, ...repositories, ...createMessageWriters(sqlConnection) };
}
