import type { z } from "zod";
import { lazyRecordSchema } from "./lazy-record-schema";
import type { SqlStatements } from "./sql-connection";

/**
 * Writes one message of a stored chat in place, leaving every other message as stored. Answers
 * false, writing nothing, when the stored chat does not hold that message at that place: the
 * caller then writes the whole chat instead.
 */
export type MessageWriter<TMessage extends { id: string }> = (chatId: string, index: number, message: TMessage) => Promise<boolean>;

function createMessageWriter<TMessage extends { id: string }>(
  connection: SqlStatements,
  table: "chats" | "instruct_chats",
  schema: () => Promise<z.ZodType<TMessage>>,
): MessageWriter<TMessage> {
  // The chat's messages are one JSON column: sending and checking the whole chat at every part of a
  // streaming reply would cost more the longer the chat, so only the changed element travels.
  const query =
    `UPDATE ${table} SET messages = json_set(messages, ?, json(?)), last_update = ? ` +
    `WHERE id = ? AND json_extract(messages, ?) = ?`;
  return async (chatId, index, message) => {
    const values = (await schema()).parse(message);
    const { rowsAffected } = await connection.execute(query, [
      `$[${index}]`,
      JSON.stringify(values),
      Date.now(),
      chatId,
      `$[${index}].id`,
      message.id,
    ]);
    return rowsAffected > 0;
  };
}

export function createMessageWriters(connection: SqlStatements) {
  return {
    chatMessageWriter: createMessageWriter(connection, "chats", lazyRecordSchema("chatMessageSchema")),
    instructMessageWriter: createMessageWriter(connection, "instruct_chats", lazyRecordSchema("instructMessageSchema")),
  };
}
