import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";
import { openDatabase, type DataStore } from "../data/open-database";
import type { NewGenerationPreset } from "../data/schema";
import { useSummarizationStore } from "../stores/summarization";
import { useSettingsStore } from "../stores/settings";
import { memoryKeyStore } from "../test-support/memory-key-store";
import { deletePreset, duplicatePreset, providerLabel, readPresets, sortByName, type PresetDataAccess } from "./preset-actions";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);

let host: SqlHostStandin;
let store: DataStore;
let keys: ReturnType<typeof memoryKeyStore>;
let data: PresetDataAccess;

beforeEach(async () => {
  host = new SqlHostStandin();
  useSqlHostStandin(host);
  store = await openDatabase();
  keys = memoryKeyStore();
  data = { database: store.database, repository: store.generationPresetRepository, keys };
  setActivePinia(createPinia());
});
afterEach(() => host.dispose());

const preset = (name: string, fields: Partial<NewGenerationPreset> = {}): NewGenerationPreset => ({
  name,
  generationProvider: "openai-compatible",
  generationServer: "http://127.0.0.1:8080/v1",
  generationModel: "model",
  ...fields,
});

const stores = () => ({ settings: useSettingsStore(), summarization: useSummarizationStore() });

describe("presentation", () => {
  it.each([
    ["openai-compatible", "OpenAI Compatible"],
    ["hub", "Calvora Hub"],
    ["", "No provider"],
    ["other", "No provider"],
  ])("provider %j is labelled %j", (provider, label) => {
    expect(providerLabel(provider)).toBe(label);
  });

  it("sorts by name with the locale's comparison, ignoring case", async () => {
    for (const name of ["beta", "Alpha", "gamma"]) await store.generationPresetRepository.create(preset(name));
    const read = await readPresets(store.database);
    expect(read.map((p) => p.name)).toEqual(["beta", "Alpha", "gamma"]);
    expect(sortByName(read).map((p) => p.name)).toEqual(["Alpha", "beta", "gamma"]);
  });
});

describe("deletePreset", () => {
  it("makes the first remaining preset in the database's order active when the active one goes", async () => {
    const zed = await store.generationPresetRepository.create(preset("Zed"));
    const alpha = await store.generationPresetRepository.create(preset("Alpha"));
    const gone = await store.generationPresetRepository.create(preset("Gone"));
    keys.entries.set(gone, "sk-gone");
    keys.entries.set(zed, "sk-zed");
    const { settings, summarization } = stores();
    settings.preset = gone;

    await deletePreset(gone, data, { settings, summarization });
    expect(settings.preset).toBe(zed);
    expect((await readPresets(store.database)).map((p) => p.id)).toEqual([zed, alpha]);
    expect([...keys.entries]).toEqual([[zed, "sk-zed"]]);
  });

  it("unsets the active preset when the last one goes", async () => {
    const only = await store.generationPresetRepository.create(preset("Only"));
    const { settings, summarization } = stores();
    settings.preset = only;
    await deletePreset(only, data, { settings, summarization });
    expect(settings.preset).toBeUndefined();
  });

  it("leaves another active preset alone and lets summaries fall back when theirs goes", async () => {
    const active = await store.generationPresetRepository.create(preset("Active"));
    const summaries = await store.generationPresetRepository.create(preset("Summaries"));
    const { settings, summarization } = stores();
    settings.preset = active;
    summarization.generationPreset = summaries;

    await deletePreset(summaries, data, { settings, summarization });
    expect(settings.preset).toBe(active);
    expect(summarization.generationPreset).toBeUndefined();

    summarization.generationPreset = active;
    const other = await store.generationPresetRepository.create(preset("Other"));
    await deletePreset(other, data, { settings, summarization });
    expect(summarization.generationPreset).toBe(active);
  });

  it("still moves the settings off the deleted record when its key cannot be removed, and reports that", async () => {
    const gone = await store.generationPresetRepository.create(preset("Gone"));
    const kept = await store.generationPresetRepository.create(preset("Kept"));
    const { settings, summarization } = stores();
    settings.preset = gone;
    summarization.generationPreset = gone;
    const failing = { ...data, keys: { ...keys, delete: () => Promise.reject(new Error("The keyring is locked")) } };

    await expect(deletePreset(gone, failing, { settings, summarization })).rejects.toThrow("The keyring is locked");
    expect((await readPresets(store.database)).map((p) => p.id)).toEqual([kept]);
    expect(settings.preset).toBe(kept);
    expect(summarization.generationPreset).toBeUndefined();
  });
});

describe("duplicatePreset", () => {
  it("copies every setting under a new id and name, with the key under the copy's id only", async () => {
    const fields = preset("Local", {
      providerOptions: '{"top_k": 3}',
      reasoning: "high",
      maxTokens: 300,
      temperature: 0,
      seed: 0,
      topK: 0.5,
      topP: 0.9,
      minP: 0.05,
      frequencyPenalty: -1,
      presencePenalty: 1.5,
    });
    const source = await store.generationPresetRepository.create({ ...fields, lastUpdate: 5 });
    keys.entries.set(source, "sk-local");

    const copy = await duplicatePreset(source, data);
    expect(copy).not.toBe(source);
    const stored = await store.generationPresetRepository.get(copy);
    expect(stored).toEqual({
      ...fields,
      id: copy,
      name: "Local (copy)",
      generationKey: null,
      lastUpdate: expect.any(Number),
    });
    expect(stored.lastUpdate).toBeGreaterThan(5);
    expect(keys.entries.get(copy)).toBe("sk-local");
    expect(keys.entries.get(source)).toBe("sk-local");
  });

  it("moves a key left in the source's column into the credential store for the copy", async () => {
    const source = await store.generationPresetRepository.create(preset("Old", { generationKey: "sk-column" }));
    const copy = await duplicatePreset(source, data);
    expect(keys.entries.get(copy)).toBe("sk-column");
    expect(host.connection().prepare("SELECT generation_key FROM generation_presets WHERE id = ?").pluck().get(copy)).toBeNull();
  });

  it("removes the copy again when its key cannot be stored, leaving the source and its key", async () => {
    const source = await store.generationPresetRepository.create(preset("Local"));
    keys.entries.set(source, "sk-local");
    const failing = { ...data, keys: { ...keys, set: () => Promise.reject(new Error("The keyring is locked")) } };

    await expect(duplicatePreset(source, failing)).rejects.toThrow("The keyring is locked");
    expect((await readPresets(store.database)).map((p) => p.id)).toEqual([source]);
    expect([...keys.entries]).toEqual([[source, "sk-local"]]);
  });

  it("fails with the repository's text for a preset deleted meanwhile", async () => {
    await expect(duplicatePreset("deleted0001", data)).rejects.toThrow("Generation preset not found");
    expect(await readPresets(store.database)).toEqual([]);
  });
});
