// The parts a chat test runs on: the SQL stand-in behind the bridge, the real data layer on it, and
// the model-server double. The test file still mocks "../bridge" itself (mocks are per file).
import { afterAll, beforeAll } from "vitest";
import { startModelServer, type ModelServer } from "../../tests/servers/model-server.mjs";
import type { ChatMessage, InstructMessage } from "../data/schema";
import { SqlHostStandin, useSqlHostStandin } from "./sql-host-standin";

export type DataModule = typeof import("../data/database");

export interface ChatBackend {
  host: SqlHostStandin;
  data: DataModule;
  server: ModelServer;
}

/**
 * Starts the backend before the file's tests and stops it after them. The fields are filled in by
 * the time the first test (or a later `beforeAll`) runs.
 */
export function useChatBackend(): ChatBackend {
  const backend = {} as ChatBackend;
  beforeAll(async () => {
    backend.host = new SqlHostStandin();
    useSqlHostStandin(backend.host);
    // The data layer reaches the database when loaded, so it comes after the stand-in.
    backend.data = await import("../data/database");
    backend.server = await startModelServer();
  });
  afterAll(async () => {
    await backend.server.close();
    backend.host.dispose();
  });
  return backend;
}

/** Empties the tables, for a fresh start in each test. */
export function clearTables(host: SqlHostStandin, tables: readonly string[]): void {
  const db = host.connection();
  for (const table of tables) db.exec(`DELETE FROM ${table}`);
}

/** A generation preset row that points at the model-server double. */
export function createLocalPreset({ data, server }: Pick<ChatBackend, "data" | "server">, extra: Record<string, unknown> = {}): Promise<string> {
  return data.generationPresetRepository.create({
    name: "Local",
    generationProvider: "openai-compatible",
    generationServer: server.url,
    generationModel: "test-model",
    ...extra,
  });
}

/** Waits (in 5 ms steps) until the condition holds; fails after `tries` steps. */
export async function until(condition: () => boolean | Promise<boolean>, tries = 500): Promise<void> {
  for (let step = 0; step < tries; step += 1) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error("condition never held");
}

/** A chat message as the session adds it, with any further fields laid over. */
export const chatMessage = (id: string, characterId: string, content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  characterId,
  content,
  reasoning: "",
  activeIndex: 0,
  alternatives: [],
  ...extra,
});

/** An instruct message as the session adds it, with any further fields laid over. */
export const instructMessage = (id: string, role: InstructMessage["role"], content: string, extra: Partial<InstructMessage> = {}): InstructMessage => ({
  id,
  role,
  content,
  reasoning: "",
  activeIndex: 0,
  alternatives: [],
  ...extra,
});
