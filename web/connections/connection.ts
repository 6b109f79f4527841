import type { GenerationPreset } from "../data/schema";
import { serviceHosts } from "../service-hosts";
import { credentialKeyStore, readPresetKey, type PresetKeyStore } from "./preset-keys";

export interface ResolvedConnection {
  baseURL: string;
  apiKey?: string;
}

export type ConnectionPreset = Pick<GenerationPreset, "id" | "generationProvider" | "generationServer" | "generationKey">;

/**
 * The hosted generation service with the hosted key: the stored one, else a newly connected one
 * (which fails with the Hub's own texts, for example when nobody is signed in).
 */
export async function hubConnection(): Promise<ResolvedConnection> {
  // Loaded on first use: the account client is not needed by anyone who never uses the hosted provider.
  const { connectHubKey } = await import("../account/hub-api");
  const { apiKey } = await connectHubKey();
  return { baseURL: serviceHosts().generation, apiKey };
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
