import type { Database } from "../data/query-builder";
import { generationPresets, type GenerationPreset } from "../data/schema";
import type { PresetRepository } from "./preset-form";
import { copyPresetKey, credentialKeyStore, removePresetKey, type PresetKeyStore } from "./preset-keys";

export function providerLabel(provider: string): string {
  if (provider === "openai-compatible") return "OpenAI Compatible";
  if (provider === "hub") return "Calvora Hub";
  return "No provider";
}

/** Every preset in the database's own order. */
export function readPresets(database: Database): Promise<GenerationPreset[]> {
  return database.select().from(generationPresets);
}

export function sortByName(presets: GenerationPreset[]): GenerationPreset[] {
  return [...presets].sort((a, b) => a.name.localeCompare(b.name));
}

export interface PresetStores {
  settings: { preset: string | undefined };
  summarization: { generationPreset: string | undefined };
}

export interface PresetDataAccess {
  database: Database;
  repository: PresetRepository;
  keys?: PresetKeyStore;
}

/**
 * Deletes the preset and its key. When it was the active preset, the first remaining one in the
 * database's order takes its place; summaries that used it fall back to the chat's preset. The
 * key goes last: once the record is gone the settings must follow it even if the key stays behind.
 */
export async function deletePreset(id: string, data: PresetDataAccess, stores: PresetStores): Promise<void> {
  await data.repository.delete(id);
  if (stores.settings.preset === id) {
    const remaining = await readPresets(data.database);
    stores.settings.preset = remaining[0]?.id;
  }
  if (stores.summarization.generationPreset === id) {
    stores.summarization.generationPreset = undefined;
  }
  await removePresetKey(id, data.keys ?? credentialKeyStore);
}

/**
 * A copy under a new identifier and name, holding the same key under its own identifier. A copy
 * whose key could not be given is removed again rather than left without it.
 */
export async function duplicatePreset(id: string, data: PresetDataAccess): Promise<string> {
  const { id: _id, lastUpdate: _lastUpdate, ...source } = await data.repository.get(id);
  const copyId = await data.repository.create({ ...source, name: `${source.name} (copy)`, generationKey: null });
  try {
    await copyPresetKey({ id, generationKey: source.generationKey }, copyId, data.keys ?? credentialKeyStore);
  } catch (error) {
    await data.repository.delete(copyId);
    throw error;
  }
  return copyId;
}
