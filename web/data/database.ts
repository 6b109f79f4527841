import { libraryReady } from "./library-ready";
import { openDatabase } from "./open-database";

// Every module importing this one waits here, so no page code runs against an unopened database.
export const {
  sqlConnection,
  database,
  characterRepository,
  loreRepository,
  chatRepository,
  instructChatRepository,
  templateRepository,
  generationPresetRepository,
  chatMessageWriter,
  instructMessageWriter,
} = await openDatabase(libraryReady());

export { isNotNull, sql } from "drizzle-orm";
export { characters } from "./schema";
