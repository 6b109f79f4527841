import { DrizzleQueryError, eq } from "drizzle-orm";
import type { SQLiteColumn, SQLiteTable } from "drizzle-orm/sqlite-core";
import type { z } from "zod";
import { lazyRecordSchema } from "./lazy-record-schema";
import type { Database } from "./query-builder";
import { characters, chats, generationPresets, instructChats, lore, templates } from "./schema";
import { withShownVersionsMended } from "./shown-version";

export interface Repository<TRecord, TNew> {
  /** Validates and inserts the record; answers its identifier. */
  create(record: TNew): Promise<string>;
  get(id: string): Promise<TRecord>;
  /** Validates the whole record and writes it over the stored one; the identifier never changes. */
  update(id: string, record: TNew): Promise<void>;
  delete(id: string): Promise<void>;
}

type RecordTable = SQLiteTable & { id: SQLiteColumn; lastUpdate: SQLiteColumn };

// The builder wraps a failed query in its own error, whose text carries the statement and its
// parameters; callers get the host's error unchanged instead.
export async function hostError<T>(query: PromiseLike<T>): Promise<T> {
  try {
    return await query;
  } catch (error) {
    throw error instanceof DrizzleQueryError && error.cause !== undefined ? error.cause : error;
  }
}

export function createRepository<TTable extends RecordTable, TSchema extends z.ZodType<Record<string, unknown>>>(
  database: Database,
  table: TTable,
  itemName: string,
  insertSchema: () => Promise<TSchema>,
  /** Turns a stored row into the record handed out; the row as it stands by default. */
  readRecord: (row: TTable["$inferSelect"]) => TTable["$inferSelect"] = (row) => row,
): Repository<TTable["$inferSelect"], z.input<TSchema>> {
  const notFound = `${itemName} not found`;
  const createFailed = `Failed to create ${itemName.toLowerCase()}`;
  // Typed as the generic table, the builder cannot relate TSchema's output to the table's insert type.
  const anyTable = table as unknown as typeof characters;

  return {
    async create(record) {
      const values = (await insertSchema()).parse(record);
      const rows = await hostError(
        database
          .insert(anyTable)
          .values(values as typeof characters.$inferInsert)
          .returning({ id: anyTable.id }),
      );
      const created = rows[0];
      if (created === undefined) {
        throw new Error(createFailed);
      }
      return created.id;
    },

    async get(id) {
      const row = await hostError(database.select().from(anyTable).where(eq(anyTable.id, id)).get());
      if (row === undefined) {
        throw new Error(notFound);
      }
      return readRecord(row as TTable["$inferSelect"]);
    },

    async update(id, record) {
      // A record's own `id` is never written: the row keeps the identifier it is addressed by.
      const { id: _ownId, ...values }: Record<string, unknown> = (await insertSchema()).parse(record);
      if (values.lastUpdate !== undefined) {
        values.lastUpdate = Date.now();
      }
      await hostError(
        database
          .update(anyTable)
          .set(values as Partial<typeof characters.$inferInsert>)
          .where(eq(anyTable.id, id)),
      );
    },

    async delete(id) {
      await hostError(database.delete(anyTable).where(eq(anyTable.id, id)));
    },
  };
}

export function createRepositories(database: Database) {
  return {
    characterRepository: createRepository(database, characters, "Character", lazyRecordSchema("insertCharacterSchema")),
    loreRepository: createRepository(database, lore, "Lore", lazyRecordSchema("loreInsertSchema")),
    // Chats stored before every write checked the shown version open showing their last one.
    chatRepository: createRepository(database, chats, "Chat", lazyRecordSchema("chatsInsertSchema"), withShownVersionsMended),
    instructChatRepository: createRepository(
      database,
      instructChats,
      "Instruct chat",
      lazyRecordSchema("instructChatsInsertSchema"),
      withShownVersionsMended,
    ),
    templateRepository: createRepository(database, templates, "Template", lazyRecordSchema("templatesInsertSchema")),
    generationPresetRepository: createRepository(
      database,
      generationPresets,
      "Generation preset",
      lazyRecordSchema("generationPresetsInsertSchema"),
    ),
  };
}

export type Repositories = ReturnType<typeof createRepositories>;
