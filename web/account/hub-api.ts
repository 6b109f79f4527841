import { serviceHosts } from "../service-hosts";
import { useInstallIdStore } from "../stores/install-id";
import { useToastStore } from "../stores/toast";
import { failureText } from "../app-errors";
import { authClient, refreshHubSession } from "./hub-auth-client";
import { HUB_GENERATION_KEY, readHubCredential, removeHubCredential, SESSION_TOKEN, writeHubCredential } from "./hub-credentials";
import { hubAccountSchema, hubUsageSchema, type HubAccount, type HubUsage } from "./hub-schemas";

export const NOT_AUTHENTICATED = "Not authenticated. Please log in to access Hub.";
export const CONNECT_FAILED = "Failed to generate Hub key.";
export const REVOKE_FAILED = "Failed to revoke Hub key.";

export function apiUrl(path: string): string {
  return serviceHosts().api + path;
}

/** The headers of every Hub REST call; without a session token nothing may be sent. */
export async function hubAuthHeaders(): Promise<Record<string, string>> {
  const token = await readHubCredential(SESSION_TOKEN);
  if (token === null) throw new Error(NOT_AUTHENTICATED);
  return { "Content-Type": "application/json", Authorization: `Bearer ${token}` };
}

export function getInstallId(): string {
  const store = useInstallIdStore();
  store.initialize();
  return store.id;
}

/** The `error` text of a failure reply, when it has one. */
function errorMember(body: unknown): string | undefined {
  const error = (body as { error?: unknown } | null)?.error;
  return typeof error === "string" && error !== "" ? error : undefined;
}

// Read whatever the status: an error reply does not fit the schema and fails its check.
async function getValidated<T>(path: string, schema: { parse(value: unknown): T }): Promise<T> {
  const headers = await hubAuthHeaders();
  const response = await fetch(apiUrl(path), { headers });
  return schema.parse(await response.json());
}

export function fetchHubAccount(): Promise<HubAccount> {
  return getValidated("/account", hubAccountSchema);
}

export function fetchHubUsage(): Promise<HubUsage> {
  return getValidated("/account/usage", hubUsageSchema);
}

async function postInstallId(path: string): Promise<Response> {
  const installId = getInstallId();
  const headers = await hubAuthHeaders();
  return fetch(apiUrl(path), { method: "POST", headers, body: JSON.stringify({ installId }) });
}

/** The hosted generation key: the stored one without any request, else a new one from the Hub. */
export async function connectHubKey(): Promise<{ apiKey: string }> {
  const stored = await readHubCredential(HUB_GENERATION_KEY);
  if (stored !== null) return { apiKey: stored };
  const response = await postInstallId("/keys/connect");
  const body: unknown = await response.json();
  const apiKey = (body as { apiKey?: unknown } | null)?.apiKey;
  if (!response.ok || typeof apiKey !== "string" || apiKey === "") {
    throw new Error(errorMember(body) ?? CONNECT_FAILED);
  }
  await writeHubCredential(HUB_GENERATION_KEY, apiKey);
  return { apiKey };
}

export function clearHubKey(): Promise<void> {
  return removeHubCredential(HUB_GENERATION_KEY);
}

/** Revokes this installation's key at the Hub; the stored key stays when the Hub refuses. */
export async function revokeHubKey(): Promise<void> {
  const response = await postInstallId("/keys/revoke");
  const body: unknown = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(errorMember(body) ?? REVOKE_FAILED);
  await clearHubKey();
}

/**
 * Signs out. A refused revoke is shown and the sign-out goes on; only a sign-out request that
 * cannot be made at all stops it, and then both credentials stay.
 */
export async function logoutHub(): Promise<void> {
  const toast = useToastStore();
  try {
    await revokeHubKey();
  } catch (error) {
    toast.error(failureText(error, REVOKE_FAILED));
  }
  await authClient().signOut();
  await removeHubCredential(SESSION_TOKEN);
  await clearHubKey();
  refreshHubSession();
  toast.info("Logged out of hub.");
}
