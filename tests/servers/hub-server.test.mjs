import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { DEFAULT_USER, PAGE_ORIGIN, startHubServer } from "./hub-server.mjs";

let hub;

before(async () => {
  hub = await startHubServer();
});

after(() => hub.close());

const post = (path, body, headers = {}) =>
  fetch(hub.url + path, { method: "POST", headers: { "content-type": "application/json", ...headers }, body: JSON.stringify(body) });

async function signIn() {
  const response = await post("/api/auth/sign-in/username", { username: DEFAULT_USER.username, password: DEFAULT_USER.password });
  assert.equal(response.status, 200);
  return (await response.json()).token;
}

describe("CORS", () => {
  test("the page's origin may send credentials; other origins get no CORS answer", async () => {
    const preflight = await fetch(`${hub.url}/keys/connect`, {
      method: "OPTIONS",
      headers: { Origin: PAGE_ORIGIN, "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "authorization,content-type" },
    });
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers.get("access-control-allow-origin"), PAGE_ORIGIN);
    assert.equal(preflight.headers.get("access-control-allow-credentials"), "true");
    assert.equal(preflight.headers.get("access-control-allow-headers"), "authorization,content-type");

    const elsewhere = await fetch(`${hub.url}/account`, { headers: { Origin: "https://elsewhere.example" } });
    assert.equal(elsewhere.headers.get("access-control-allow-origin"), null);
  });
});

describe("account", () => {
  test("sign-in, session, account, usage, keys and sign-out follow one token", async () => {
    const wrong = await post("/api/auth/sign-in/username", { username: DEFAULT_USER.username, password: "wrong" });
    assert.equal(wrong.status, 401);
    assert.equal((await wrong.json()).message, "Invalid username or password");

    const token = await signIn();
    const auth = { authorization: `Bearer ${token}` };
    const session = await (await fetch(`${hub.url}/api/auth/get-session`, { headers: auth })).json();
    assert.equal(session.user.email, DEFAULT_USER.email);
    assert.equal(await (await fetch(`${hub.url}/api/auth/get-session`)).json(), null);

    const account = await (await fetch(`${hub.url}/account`, { headers: auth })).json();
    assert.equal(account.inferencePlan.tier, DEFAULT_USER.tier);
    hub.usagePercent = 42;
    assert.deepEqual(await (await fetch(`${hub.url}/account/usage`, { headers: auth })).json(), { usagePercent: 42 });
    assert.equal((await fetch(`${hub.url}/account`)).status, 401);

    const first = await (await post("/keys/connect", { installId: "install-1" }, auth)).json();
    const again = await (await post("/keys/connect", { installId: "install-1" }, auth)).json();
    assert.match(first.apiKey, /^hub-key-/);
    assert.equal(again.apiKey, first.apiKey);
    const revoked = await post("/keys/revoke", { installId: "install-1" }, auth);
    assert.equal(revoked.status, 204);
    assert.equal(await revoked.text(), "");
    assert.equal(hub.keys.has("install-1"), false);

    assert.equal((await post("/api/auth/sign-out", {}, auth)).status, 200);
    assert.equal((await fetch(`${hub.url}/account`, { headers: auth })).status, 401);
  });

  test("scripted replies come first, in order, then the double's own", async () => {
    const before = hub.requestsOf("usage").length;
    hub.script("usage", { status: 503, body: { error: "Busy" } }, { drop: true });
    const auth = { authorization: `Bearer ${await signIn()}` };
    const busy = await fetch(`${hub.url}/account/usage`, { headers: auth });
    assert.equal(busy.status, 503);
    assert.deepEqual(await busy.json(), { error: "Busy" });
    await assert.rejects(fetch(`${hub.url}/account/usage`, { headers: auth }));
    assert.equal((await fetch(`${hub.url}/account/usage`, { headers: auth })).status, 200);
    assert.equal(hub.requestsOf("usage").length - before, 3);
  });
});

describe("downloads and feedback", () => {
  test("packages and lore are served by identifier; unknown ones are 404", async () => {
    hub.characters.set("abcdefgh123", new Uint8Array([0x50, 0x4b, 3, 4]));
    hub.lore.set("lorebook01", { name: "World" });
    const bytes = await fetch(`${hub.url}/character/abcdefgh123/export/rpkg`);
    assert.equal(bytes.headers.get("content-type"), "application/octet-stream");
    assert.deepEqual([...new Uint8Array(await bytes.arrayBuffer())], [0x50, 0x4b, 3, 4]);
    assert.deepEqual(await (await fetch(`${hub.url}/lore/lorebook01/export`)).json(), { name: "World" });
    assert.equal((await fetch(`${hub.url}/lore/missing00/export`)).status, 404);
  });

  test("feedback is kept as sent", async () => {
    const report = { message: "Nice", category: null, rating: 4, appVersion: "1", installId: "x" };
    assert.equal((await post("/feedback", report)).status, 200);
    assert.deepEqual(hub.feedback.at(-1), report);
  });

  test("the hosted generation service answers the model list", async () => {
    const models = await (await fetch(`${hub.generationUrl}/models`)).json();
    assert.ok(models.data.length > 0);
  });
});
