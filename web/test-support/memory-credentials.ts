// For page tests: the system credential store is reached only through the running program (the
// end-to-end tests use the real one), so this stand-in keeps entries in memory by kind and name.
import type { CredentialKind } from "../credentials";

export const credentialEntries = new Map<string, string>();

const entryKey = (kind: CredentialKind, name: string) => `${kind}:${name}`;

/** Module replacement for `credentials.ts`: `vi.mock("../credentials", async () => (await import(...)).memoryCredentials)`. */
export const memoryCredentials = {
  getCredential: async (kind: CredentialKind, name: string): Promise<string | null> => credentialEntries.get(entryKey(kind, name)) ?? null,
  setCredential: async (kind: CredentialKind, name: string, value: string): Promise<void> => {
    credentialEntries.set(entryKey(kind, name), value);
  },
  deleteCredential: async (kind: CredentialKind, name: string): Promise<void> => {
    credentialEntries.delete(entryKey(kind, name));
  },
};

/** The stored account credential of that name, or undefined. */
export function accountCredential(name: string): string | undefined {
  return credentialEntries.get(entryKey("account", name));
}
