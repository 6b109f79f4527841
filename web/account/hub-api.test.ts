// @vitest-environment happy-dom
import { createPinia, setActivePinia } from "pinia";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ZodError } from "zod";
import { DEFAULT_USER, startHubServer, type HubServer } from "../../tests/servers/hub-server.mjs";
import { setServiceHosts } from "../service-hosts";
import { useInstallIdStore } from "../stores/install-id";
import { useToastStore } from "../stores/toast";
import { accountCredential, credentialEntries, memoryCredentials } from "../test-support/memory-credentials";
import { authClient } from "./hub-auth-client";
import {
  connectHubKey,
  fetchHubAccount,
  fetchHubUsage,
  logoutHub,
  NOT_AUTHENTICATED,
  revokeHubKey,
} from "./hub-api";
import { HUB_GENERATION_KEY, SESSION_TOKEN } from "./hub-credentials";

vi.mock("../credentials", async () => (await import("../test-support/memory-credentials")).memoryCredentials);

let hub: HubServer;

beforeAll(async () => {
  hub = await startHubServer({ allowedOrigins: [location.origin] });
  setServiceHosts({ api: hub.url, generation: hub.generationUrl, site: "http://127.0.0.1:9" });
});

afterAll(() => hub.close());

beforeEach(() => {
  setActivePinia(createPinia());
  credentialEntries.clear();
  localStorage.clear();
});

async function signIn(): Promise<string> {
  const reply = await authClient().signIn.username({ username: DEFAULT_USER.username, password: DEFAULT_USER.password });
  const token = reply.data?.token;
  if (token === undefined) throw new Error("no token");
  await memoryCredentials.setCredential("account", SESSION_TOKEN, token);
  return token;
}

const toasts = () => [...useToastStore().toasts.values()].map(({ message, type }) => `${type}: ${message}`);

describe("credentials", () => {
  it("a token and key left only in local storage are used; the credential store wins over them", async () => {
    const token = await signIn();
    credentialEntries.clear();
    localStorage.setItem(SESSION_TOKEN, token);
    localStorage.setItem(HUB_GENERATION_KEY, "old-local-key");

    expect((await fetchHubAccount()).username).toBe(DEFAULT_USER.username);
    expect(await connectHubKey()).toEqual({ apiKey: "old-local-key" });

    await memoryCredentials.setCredential("account", HUB_GENERATION_KEY, "stored-key");
    expect(await connectHubKey()).toEqual({ apiKey: "stored-key" });
  });

  it("the session request carries the token read at that moment, and none once it is gone", async () => {
    const token = await signIn();
    const before = hub.requestsOf("get-session").length;
    expect((await authClient().getSession()).data?.user.email).toBe(DEFAULT_USER.email);
    await memoryCredentials.deleteCredential("account", SESSION_TOKEN);
    expect((await authClient().getSession()).data).toBeNull();
    const [withToken, without] = hub.requestsOf("get-session").slice(before);
    expect(withToken.headers.authorization).toBe(`Bearer ${token}`);
    expect(without.headers.authorization).toBeUndefined();
  });

  it.each([
    ["account", () => fetchHubAccount()],
    ["usage", () => fetchHubUsage()],
    ["connect", () => connectHubKey()],
    ["revoke", () => revokeHubKey()],
  ] as const)("without a session token %s sends nothing", async (route, call) => {
    localStorage.setItem(SESSION_TOKEN, "");
    const before = hub.requestsOf(route).length;
    await expect(call()).rejects.toThrow(NOT_AUTHENTICATED);
    expect(hub.requestsOf(route).length).toBe(before);
  });
});

describe("account and usage", () => {
  it("keeps only the account's own members and sends the bearer header", async () => {
    const token = await signIn();
    expect(await fetchHubAccount()).toEqual({
      username: DEFAULT_USER.username,
      email: DEFAULT_USER.email,
      emailVerified: true,
      createdAt: DEFAULT_USER.createdAt,
      inferencePlan: { tier: "basic" },
    });
    hub.usagePercent = 73.25;
    expect(await fetchHubUsage()).toEqual({ usagePercent: 73.25 });
    const request = hub.requestsOf("usage").at(-1);
    expect(request?.headers.authorization).toBe(`Bearer ${token}`);
    expect(request?.headers["content-type"]).toBe("application/json");
  });

  it.each([
    ["an unknown plan tier", { status: 200, body: { ...validAccount(), inferencePlan: { tier: "gold" } } }],
    ["a 401 with an error body", { status: 401, body: { error: "Unauthorized" } }],
  ])("%s fails validation", async (_name, reply) => {
    await signIn();
    hub.script("account", reply);
    await expect(fetchHubAccount()).rejects.toBeInstanceOf(ZodError);
  });
});

function validAccount() {
  return { username: "u", email: "e", emailVerified: false, createdAt: "2025-01-05", inferencePlan: { tier: "free" } };
}

describe("hosted generation key", () => {
  it("a stored key comes back without any request, even when signed out", async () => {
    await memoryCredentials.setCredential("account", HUB_GENERATION_KEY, "kept-key");
    const before = hub.requests.length;
    expect(await connectHubKey()).toEqual({ apiKey: "kept-key" });
    expect(hub.requests.length).toBe(before);
  });

  it("connect stores the key in the credential store only, named by the installation", async () => {
    await signIn();
    const { apiKey } = await connectHubKey();
    expect(apiKey).toMatch(/^hub-key-/);
    expect(accountCredential(HUB_GENERATION_KEY)).toBe(apiKey);
    expect(localStorage.getItem(HUB_GENERATION_KEY)).toBeNull();
    const installId = useInstallIdStore().id;
    expect(installId).toMatch(/^[0-9A-Za-z]{11}$/);
    expect(hub.requestsOf("connect").at(-1)?.json).toEqual({ installId });
    expect(hub.keys.get(installId)).toBe(apiKey);
  });

  it.each([
    ["a 2xx reply with an empty apiKey", { status: 200, body: { apiKey: "" } }, "Failed to generate Hub key."],
    ["a failure with an error text", { status: 403, body: { error: "Plan does not include hosted generation" } }, "Plan does not include hosted generation"],
    ["a failure with a null error", { status: 500, body: { error: null, apiKey: "ignored" } }, "Failed to generate Hub key."],
  ])("%s fails and stores nothing", async (_name, reply, message) => {
    await signIn();
    hub.script("connect", reply);
    await expect(connectHubKey()).rejects.toThrow(message);
    expect(accountCredential(HUB_GENERATION_KEY)).toBeUndefined();
  });

  it("revoke answered 204 with no body removes the key from both places", async () => {
    await signIn();
    await connectHubKey();
    localStorage.setItem(HUB_GENERATION_KEY, "older-copy");
    await revokeHubKey();
    expect(accountCredential(HUB_GENERATION_KEY)).toBeUndefined();
    expect(localStorage.getItem(HUB_GENERATION_KEY)).toBeNull();
  });

  it.each([
    [{ status: 409, body: { error: "Key is in use" } }, "Key is in use"],
    [{ status: 500, body: "not json" }, "Failed to revoke Hub key."],
  ])("a refused revoke keeps the key (%#)", async (reply, message) => {
    await signIn();
    await memoryCredentials.setCredential("account", HUB_GENERATION_KEY, "kept-key");
    hub.script("revoke", reply);
    await expect(revokeHubKey()).rejects.toThrow(message);
    expect(accountCredential(HUB_GENERATION_KEY)).toBe("kept-key");
  });
});

describe("logoutHub", () => {
  it("with a hosted key but no session token: the revoke's refusal, the sign-out request, then the notice", async () => {
    await memoryCredentials.setCredential("account", HUB_GENERATION_KEY, "orphan-key");
    const before = hub.requestsOf("sign-out").length;
    await logoutHub();
    expect(toasts()).toEqual([`alert-error: ${NOT_AUTHENTICATED}`, "alert-info: Logged out of hub."]);
    expect(hub.requestsOf("sign-out").length).toBe(before + 1);
    expect(accountCredential(HUB_GENERATION_KEY)).toBeUndefined();
  });

  it("a refused revoke and an accepted sign-out leave no credential in either place", async () => {
    const token = await signIn();
    await connectHubKey();
    localStorage.setItem(SESSION_TOKEN, token);
    hub.script("revoke", { status: 502, body: { error: "Upstream down" } });
    hub.script("sign-out", { status: 500, body: { message: "whatever" } });
    await logoutHub();
    expect(toasts()).toEqual(["alert-error: Upstream down", "alert-info: Logged out of hub."]);
    expect([...credentialEntries.keys()]).toEqual([]);
    expect(localStorage.getItem(SESSION_TOKEN)).toBeNull();
    await expect(fetchHubAccount()).rejects.toThrow(NOT_AUTHENTICATED);
  });

  it("an unreachable host: the revoke's error shows, the sign-out's network error escapes, both credentials stay", async () => {
    const token = await signIn();
    const { apiKey } = await connectHubKey();
    hub.script("revoke", { drop: true });
    hub.script("sign-out", { drop: true });
    await expect(logoutHub()).rejects.toThrow();
    expect(toasts()).toHaveLength(1);
    expect(toasts()[0]).toMatch(/^alert-error: /);
    expect(accountCredential(SESSION_TOKEN)).toBe(token);
    expect(accountCredential(HUB_GENERATION_KEY)).toBe(apiKey);
  });
});
