import type { PresetKeyStore } from "../connections/preset-keys";

/** A key store held in memory, standing in for the credential store in tests. */
export function memoryKeyStore(entries: Record<string, string> = {}): PresetKeyStore & { entries: Map<string, string> } {
  const map = new Map(Object.entries(entries));
  return {
    entries: map,
    get: async (id) => map.get(id) ?? null,
    set: async (id, key) => void map.set(id, key),
    delete: async (id) => void map.delete(id),
  };
}

/** A credential store that refuses every call, as when the system has none. */
export function unavailableKeyStore(message = "The credential store is not available"): PresetKeyStore {
  const refuse = () => Promise.reject(new Error(message));
  return { get: refuse, set: refuse, delete: refuse };
}
