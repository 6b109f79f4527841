import { logger } from "./logger";
import { createMessageWriters } from "./message-writer";
import { createQueryBuilder, type Database } from "./query-builder";
import { createRepositories, type Repositories } from "./repository";
import { characters } from "./schema";
import { loadSqlConnection, type SqlConnection } from "./sql-connection";

export const DATABASE_URL = "sqlite:data.db";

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

/** Opens and migrates the library, then gives it a user character if it has none. */
export async function openDatabase(): Promise<DataStore> {
  const sqlConnection = await loadSqlConnection(DATABASE_URL);
  await sqlConnection.execute("PRAGMA journal_mode=DELETE;");
  const database = createQueryBuilder(sqlConnection);
  const repositories = createRepositories(database);

  // Checked at every start, so a library emptied by a reset gets its user back.
  const anyCharacter = await database.select({ id: characters.id }).from(characters).limit(1).get();
  if (anyCharacter === undefined) {
    logger.info("Creating default user character");
    await repositories.characterRepository.create({ ...USER_CHARACTER, greetings: [], lastUpdate: Date.now() });
  }

  return { sqlConnection, database, ...repositories, ...createMessageWriters(sqlConnection) };
}
