import { usernameClient } from "better-auth/client/plugins";
import { createAuthClient } from "better-auth/vue";
import { serviceHosts } from "../service-hosts";
import { readHubCredential, SESSION_TOKEN } from "./hub-credentials";

/** The account library's client for the API at `apiBase`, signing each request with the current token. */
export function createHubAuthClient(apiBase: string) {
  return createAuthClient({
    baseURL: `${apiBase}/api/auth`,
    plugins: [usernameClient()],
    fetchOptions: {
      credentials: "include",
      // Read for every request: a token removed at sign-out must not go out again.
      auth: { type: "Bearer", token: async () => (await readHubCredential(SESSION_TOKEN)) ?? undefined },
    },
  });
}

export type HubAuthClient = ReturnType<typeof createHubAuthClient>;

let client: HubAuthClient | undefined;

/** The one client of this run, made on first use once the service hosts are known. */
export function authClient(): HubAuthClient {
  client ??= createHubAuthClient(serviceHosts().api);
  return client;
}

/**
 * Has the library fetch the session again. The library does so by itself 10 ms after a sign-in or
 * sign-out reply, but the token is written to or removed from the credential store only after the
 * reply, which can take longer; asking again once that is done keeps the session in step.
 */
export function refreshHubSession(): void {
  authClient().$store.notify("$sessionSignal");
}
