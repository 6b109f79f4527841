import { deleteCredential, getCredential, setCredential } from "../credentials";

export const SESSION_TOKEN = "bearer_token";
export const HUB_GENERATION_KEY = "hub_generation_api_key";
export type HubCredentialName = typeof SESSION_TOKEN | typeof HUB_GENERATION_KEY;

// Older versions kept both credentials in local storage; such a value is still honoured, but
// nothing is ever written there again.
function storage(): Storage | undefined {
  return typeof localStorage === "undefined" ? undefined : localStorage;
}

/** The credential store's value, else the one left in local storage; an empty text counts as none. */
export async function readHubCredential(name: HubCredentialName): Promise<string | null> {
  const stored = await getCredential("account", name);
  if (stored !== null && stored !== "") return stored;
  const left = storage()?.getItem(name) ?? null;
  return left !== null && left !== "" ? left : null;
}

export function writeHubCredential(name: HubCredentialName, value: string): Promise<void> {
  return setCredential("account", name, value);
}

/** Removes the credential from both places, so an old copy cannot come back in its stead. */
export async function removeHubCredential(name: HubCredentialName): Promise<void> {
  storage()?.removeItem(name);
  await deleteCredential("account", name);
}
