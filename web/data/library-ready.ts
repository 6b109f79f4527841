import { randomId } from "./ids";
import { logger } from "./logger";
import { loadSqlConnection, type SqlConnection } from "./sql-connection";

export const DATABASE_URL = "sqlite:data.db";

export const USER_CHARACTER = {
  name: "User",
  definition:
    "A basic character representing the user. You can customize this character or create new ones to interact with your chat sessions.",
  tagline: "A default user character you can use.",
};

// Written out rather than built, so that the first page can show before the query builder has loaded;
// a test holds each to what the builder writes for the same query.
export const startStatements = {
  anyCharacter: 'select "id" from "characters" limit ?',
  insertCharacter:
    'insert into "characters" ("id", "last_update", "name", "definition", "greetings", "tagline", "creator_notes", "avatar") values (?, ?, ?, ?, ?, ?, null, null)',
};

/**
 * Sets the journal mode of an opened library and gives it a user character if it has none. The
 * character check is sent right behind the journal mode, without waiting for its answer in between.
 */
export async function prepareLibrary(connection: SqlConnection): Promise<SqlConnection> {
  // Checked at every start, so a library emptied by a reset gets its user back.
  const [, anyCharacter] = await Promise.all([
    connection.execute("PRAGMA journal_mode=DELETE;"),
    connection.select(startStatements.anyCharacter, [1]),
  ]);
  if (anyCharacter.length === 0) {
    logger.info("Creating default user character");
    // Written without the record check (a test holds this record to it), so that a first start need
    // not load the validation library before its first page.
    const { name, definition, tagline } = USER_CHARACTER;
    await connection.execute(startStatements.insertCharacter, [randomId(), Date.now(), name, definition, "[]", tagline]);
  }
  return connection;
}

let ready: Promise<SqlConnection> | undefined;

/**
 * The library of this run, opened, migrated and seeded: all the first page's reads need. The host is
 * asked once per run; the page's entry asks first thing, so that the host opens the library while the
 * page's scripts still load, and the database module then takes the same answer.
 */
export function libraryReady(): Promise<SqlConnection> {
  if (ready === undefined) {
    ready = loadSqlConnection(DATABASE_URL).then(prepareLibrary);
    // The reason reaches whoever waits for it; nobody waiting yet is no fault.
    ready.catch(() => undefined);
  }
  return ready;
}
