import { deleteCredential, getCredential, setCredential } from "../credentials";
import { errorToastText } from "../app-errors";
import type { GenerationPreset } from "../data/schema";
import { useToastStore } from "../stores/toast";

/** Where preset keys live; the credential store in the program, a stand-in in tests. */
export interface PresetKeyStore {
  get(presetId: string): Promise<string | null>;
  set(presetId: string, key: string): Promise<void>;
  delete(presetId: string): Promise<void>;
}

export const credentialKeyStore: PresetKeyStore = {
  get: (presetId) => getCredential("preset", presetId),
  set: (presetId, key) => setCredential("preset", presetId, key),
  delete: (presetId) => deleteCredential("preset", presetId),
};

export const UNREADABLE_KEYS = "API keys could not be read, so requests go out without one.";

/** Tells the user once per run why keys may be missing, in the credential store's own words. */
export function noticeUnreadableKeys(error: unknown): void {
  const reason = errorToastText(error);
  useToastStore().warnOnce("unreadable-keys", reason === undefined ? UNREADABLE_KEYS : `${UNREADABLE_KEYS}\n${reason}`, 8000);
}

/**
 * The preset's key: the credential stored under its identifier, else a key left in the
 * `generationKey` column (saved by an older version or brought in by an import), else none. A
 * credential store that cannot be read (none on this desktop, a locked keyring) counts as holding
 * no key: keyless servers keep working, and one that needs a key refuses in its own words.
 */
export async function readPresetKey(
  preset: Pick<GenerationPreset, "id" | "generationKey">,
  store: PresetKeyStore = credentialKeyStore,
  onUnreadable: (error: unknown) => void = noticeUnreadableKeys,
): Promise<string | null> {
  let stored: string | null = null;
  try {
    stored = await store.get(preset.id);
  } catch (error) {
    onUnreadable(error);
  }
  if (stored !== null) return stored;
  return preset.generationKey ?? null;
}

function isEmptyKey(key: string | null | undefined): key is null | undefined | "" {
  return key === null || key === undefined || key === "";
}

/** Keeps the key only in the credential store; an empty key removes the entry. */
export async function savePresetKey(
  presetId: string,
  key: string | null | undefined,
  store: PresetKeyStore = credentialKeyStore,
): Promise<void> {
  if (isEmptyKey(key)) {
    await store.delete(presetId);
    return;
  }
  await store.set(presetId, key);
}

/**
 * The key of a preset that was only just created. Nothing can be stored under its new identifier
 * yet, so an empty key leaves the credential store untouched and works without one.
 */
export async function saveNewPresetKey(
  presetId: string,
  key: string | null | undefined,
  store: PresetKeyStore = credentialKeyStore,
): Promise<void> {
  if (!isEmptyKey(key)) await store.set(presetId, key);
}

export function removePresetKey(presetId: string, store: PresetKeyStore = credentialKeyStore): Promise<void> {
  return store.delete(presetId);
}

/** Gives a duplicated preset the key of its source, under the copy's own identifier. */
export async function copyPresetKey(
  source: Pick<GenerationPreset, "id" | "generationKey">,
  copyId: string,
  store: PresetKeyStore = credentialKeyStore,
): Promise<void> {
  await saveNewPresetKey(copyId, await readPresetKey(source, store), store);
}
