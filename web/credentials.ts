import { invoke } from "./bridge";

// Credentials live only in the system's credential store, reached through the host; nothing here
// logs or keeps them. Preset keys and the product-account credentials are kept apart by kind.
export type CredentialKind = "preset" | "account";

/** The stored credential, or null when there is none; rejects with the host's text. */
export function getCredential(kind: CredentialKind, name: string): Promise<string | null> {
  return invoke<string | null>("read_credential", { kind, name });
}

export async function setCredential(kind: CredentialKind, name: string, value: string): Promise<void> {
  await invoke<null>("write_credential", { kind, name, value });
}

/** Removes the credential; one that is not stored is no error. */
export async function deleteCredential(kind: CredentialKind, name: string): Promise<void> {
  await invoke<null>("remove_credential", { kind, name });
}
