import type { GenerationPreset } from "../data/schema";
import { credentialKeyStore, readPresetKey, type PresetKeyStore } from "./preset-keys";

export interface ResolvedConnection {
  baseURL: string;
  apiKey?: string;
}

export type ConnectionPreset = Pick<GenerationPreset, "id" | "generationProvider" | "generationServer" | "generationKey">;

export const HUB_UNAVAILABLE_MESSAGE = "Hub generation is not available yet";

/** The hosted provider's connection. */
export async function hubConnection(): Promise<ResolvedConnection> {
  throw new Error(HUB_UNAVAILABLE_MESSAGE);
}

/** Resolved afresh for every call, so a changed preset or key takes effect at the next request. */
export async function resolveConnection(
  preset: ConnectionPreset,
  options: { keys?: PresetKeyStore } = {},
): Promise<ResolvedConnection> {
  if (preset.generationProvider === "hub") return hubConnection();
  const apiKey = await readPresetKey(preset, options.keys ?? credentialKeyStore);
  return apiKey === null ? { baseURL: preset.generationServer } : { baseURL: preset.generationServer, apiKey };
}

/**
 * The connection of an editor form: the key is the one typed into the form, which may differ
 * from (or not yet be in) the credential store.
 */
export async function formConnection(
  form: Pick<GenerationPreset, "generationProvider" | "generationServer" | "generationKey">,
): Promise<ResolvedConnection> {
  if (form.generationProvider === "hub") return hubConnection();
  const apiKey = form.generationKey;
  return apiKey === null || apiKey === undefined
    ? { baseURL: form.generationServer }
    : { baseURL: form.generationServer, apiKey };
}
