import { describe, expect, test } from "vitest";
import { memoryKeyStore, unavailableKeyStore } from "../test-support/memory-key-store";
import { copyPresetKey, readPresetKey, removePresetKey, saveNewPresetKey, savePresetKey } from "./preset-keys";

describe("preset keys", () => {
  test.each([
    { key: "sk-new", stored: { "preset-a": "sk-new" } },
    { key: "", stored: {} },
    { key: null, stored: {} },
  ])("saving $key over an old key", async ({ key, stored }) => {
    const store = memoryKeyStore({ "preset-a": "sk-old" });
    await savePresetKey("preset-a", key, store);
    expect(Object.fromEntries(store.entries)).toEqual(stored);
  });

  test.each(["", null, undefined])("a new preset's key %j needs no credential store", async (key) => {
    await expect(saveNewPresetKey("preset-new", key, unavailableKeyStore())).resolves.toBeUndefined();
  });

  test("a new preset's key goes to the store, and a store failure is reported", async () => {
    const store = memoryKeyStore();
    await saveNewPresetKey("preset-new", "sk-new", store);
    expect(Object.fromEntries(store.entries)).toEqual({ "preset-new": "sk-new" });
    await expect(saveNewPresetKey("preset-new", "sk-new", unavailableKeyStore("No keyring"))).rejects.toThrow("No keyring");
  });

  test("removing leaves other presets' keys", async () => {
    const store = memoryKeyStore({ "preset-a": "sk-a", "preset-b": "sk-b" });
    await removePresetKey("preset-a", store);
    expect(Object.fromEntries(store.entries)).toEqual({ "preset-b": "sk-b" });
  });

  test("a store that cannot be read gives the column's key or none, and says why", async () => {
    const reasons: unknown[] = [];
    const store = unavailableKeyStore("The keyring is locked");
    const read = (generationKey: string | null) => readPresetKey({ id: "preset-a", generationKey }, store, (error) => reasons.push(error));
    expect([await read("sk-column"), await read(null)]).toEqual(["sk-column", null]);
    expect(reasons.map((reason) => (reason as Error).message)).toEqual(["The keyring is locked", "The keyring is locked"]);
  });

  test.each<{ case: string; stored: Record<string, string>; column: string | null; copied: string | null }>([
    { case: "a stored key", stored: { "preset-a": "sk-a" }, column: null, copied: "sk-a" },
    { case: "a key left in the column", stored: {}, column: "sk-column", copied: "sk-column" },
    { case: "no key", stored: {}, column: null, copied: null },
  ])("duplicating a preset with $case", async ({ stored, column, copied }) => {
    const store = memoryKeyStore(stored);
    // The copy is new: there is never anything to remove under its identifier.
    const withoutRemoval = { ...store, delete: () => Promise.reject(new Error("removed a new preset's key")) };
    await copyPresetKey({ id: "preset-a", generationKey: column }, "preset-copy", withoutRemoval);
    expect(await store.get("preset-copy")).toBe(copied);
    expect(await readPresetKey({ id: "preset-copy", generationKey: null }, store)).toBe(copied);
  });
});
