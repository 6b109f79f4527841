import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { startModelServer } from "../servers/model-server.mjs";
import { FORM_LOOKUPS, inPageHelpers } from "./fixtures.mjs";
import { launch, makeProfile, pageOrigin } from "./harness.mjs";
import { startTestHost } from "./test-host.mjs";

// DOM lookups run inside the page: elements are found the way a user finds them, by their text or label.
const dom = `${FORM_LOOKUPS}
  const card = (name) => [...document.querySelectorAll(".card")].find((el) => el.querySelector("h2")?.textContent.trim() === name);
`;

// The keyring of libsecret's file back end, kept in the test's own profile.
function credentialEnv(profile) {
  return {
    SECRET_BACKEND: "file",
    SECRET_FILE_TEST_PATH: join(profile.root, "keyring"),
    SECRET_FILE_TEST_PASSWORD: "e2e-keyring",
  };
}

function pageActions(session) {
  const { inPage, until } = inPageHelpers(session, dom);
  return {
    inPage,
    until,
    bodyText: () => inPage("return document.body.innerText"),
    waitForText: (text) => until(`the text ${JSON.stringify(text)}`, "return document.body.innerText.includes(arguments[0])", text),
    click: (selector, text) =>
      until(`${selector} ${JSON.stringify(text)}`, "const el = byText(document, arguments[0], arguments[1]); el?.click(); return el !== undefined;", selector, text),
    /** Types into the field of a label as the user would, then leaves it. */
    type: (label, value) =>
      until(
        `the field ${label}`,
        `const el = field(arguments[0]);
        if (!shown(el)) return false;
        Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value").set.call(el, arguments[1]);
        el.dispatchEvent(new Event("input", { bubbles: true }));
        el.dispatchEvent(new FocusEvent("blur"));
        return true;`,
        label,
        value,
      ),
    fieldValue: (label) => inPage("return field(arguments[0])?.value ?? null", label),
    pickModel: (label) =>
      until(
        `the model ${label}`,
        `document.querySelector('button[title="Select generation model"]').click();
        const entry = byText(document, "li", arguments[0]);
        entry?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
        return entry !== undefined;`,
        label,
      ),
    cardAction: (name, title) =>
      until(`${title} on ${name}`, "const el = card(arguments[0])?.querySelector(`[title='${arguments[1]}']`); el?.focus(); el?.click(); return el != null;", name, title),
    menuEntry: (name, entry) =>
      until(`${entry} of ${name}`, "const el = byText(card(arguments[0]) ?? document.createElement('div'), 'button', arguments[1]); el?.click(); return el !== undefined;", name, entry),
    cardNames: () => inPage("return [...document.querySelectorAll('.card h2')].map((el) => el.textContent.trim())"),
    activeCard: () => inPage("return [...document.querySelectorAll('.card')].filter((el) => byText(el, 'span', 'Active')).map((el) => el.querySelector('h2').textContent.trim())"),
    activePreset: () => inPage("return JSON.parse(localStorage.getItem('settings') ?? '{}').preset ?? null"),
    path: () => inPage("return location.pathname"),
  };
}

// The host's credential command, called the way the page's bridge calls it.
function readCredential(session, name) {
  return session.run(
    `const response = await fetch("calvora-ipc://localhost/read_credential", {
      method: "POST",
      headers: { "Content-Type": "application/json", "Calvora-Callback": "1", "Calvora-Error": "2", "Calvora-Invoke-Key": window.__calvoraIpc.key },
      body: JSON.stringify({ kind: "preset", name: args[0] }),
    });
    return { status: response.headers.get("Calvora-Ipc-Status"), body: await response.json() };`,
    [name],
  );
}

function filesContaining(dir, secret) {
  return readdirSync(dir).filter((name) => readFileSync(join(dir, name)).includes(Buffer.from(secret)));
}

describe("connection presets", () => {
  const secret = `sk-e2e-${randomBytes(12).toString("hex")}`;
  let server;
  let session;
  let page;

  before(async () => {
    server = await startModelServer();
    const profile = makeProfile();
    session = await launch({ profile, env: credentialEnv(profile) });
    page = pageActions(session);
  });
  after(async () => {
    await session?.close();
    await server?.close();
  });

  const modelListRequests = () => server.requests.filter((r) => r.method === "GET" && r.path.endsWith("/models"));

  test("a preset is created, tested, saved, duplicated, activated and deleted through the pages", async () => {
    await session.navigate(`${pageOrigin}/presets`);
    await page.waitForText("Warning: No active preset. Please select a preset to use for generation.");
    await page.click("a", "+ Create Preset");
    await page.waitForText("Preset Name");
    assert.equal(await page.path(), "/create-preset");

    await page.type("Preset Name", "Local server");
    await page.type("Generation Server URL", `${server.url}/v1`);
    await session.waitFor("the model list request", () => modelListRequests().length === 1);
    assert.equal(modelListRequests()[0].headers.authorization, "");
    await page.type("API Key", secret);
    await session.waitFor("the model list with the key", () => modelListRequests().length === 2);
    assert.equal(modelListRequests()[1].headers.authorization, `Bearer ${secret}`);
    await page.pickModel("Test Model");
    assert.equal(await page.inPage("return document.querySelector('button[title=\"Select generation model\"]').textContent.trim()"), "Test Model");
    await page.type("Temperature", "0.5");

    await page.click("button", "Test Connection");
    await page.waitForText("Connection to server successful");
    const [testRequest] = server.completions;
    assert.equal(testRequest.headers.authorization, `Bearer ${secret}`);
    assert.equal(
      testRequest.body,
      JSON.stringify({ model: "test-model", max_tokens: 8, messages: [{ role: "user", content: "What is the meaning of life?" }] }),
    );
    server.script({ status: 401, body: { error: { message: "Invalid key" } } });
    await page.click("button", "Test Connection");
    await page.waitForText("Error connecting to server: Invalid key");

    await page.click("summary", "Advanced");
    await page.type("Provider Options (JSON)", "{");
    await page.waitForText("Provider options must be valid JSON");
    await page.type("Provider Options (JSON)", "");
    await session.waitFor("the JSON warning to go", async () => !(await page.bodyText()).includes("Provider options must be valid JSON"));

    await page.click("button", "Save");
    await page.waitForText("Preset saved");
    await session.waitFor("the list", async () => (await page.cardNames()).includes("Local server"));
    assert.equal(await page.path(), "/presets");
    assert.ok(readFileSync(join(session.profile.appConfigDir, "data.db")).includes(Buffer.from("Local server")));
    assert.deepEqual(filesContaining(session.profile.appConfigDir, secret), []);

    // Editing reads the key back from the credential store and makes the preset active.
    await page.cardAction("Local server", "Edit preset");
    await session.waitFor("the editor", async () => (await page.path()).startsWith("/preset/"));
    const originalId = (await page.path()).slice("/preset/".length);
    await session.waitFor("the stored key in the form", async () => (await page.fieldValue("API Key")) === secret);
    assert.equal(await page.fieldValue("Temperature"), "0.5");
    assert.equal(await page.activePreset(), originalId);
    await page.click("button", "Cancel");
    await session.waitFor("the list", async () => (await page.activeCard()).includes("Local server"));
    assert.ok(!(await page.bodyText()).includes("Warning: No active preset"));

    await page.cardAction("Local server", "More options");
    await page.menuEntry("Local server", "Duplicate");
    await page.waitForText("Preset duplicated");
    await session.waitFor("the copy", async () => (await page.cardNames()).length === 2);
    assert.deepEqual(await page.cardNames(), ["Local server", "Local server (copy)"]);
    assert.deepEqual(await page.activeCard(), ["Local server"]);
    await session.screenshot("preset-list");

    await page.inPage("card(arguments[0]).click()", "Local server (copy)");
    await session.waitFor("the copy to be active", async () => (await page.activeCard())[0] === "Local server (copy)");
    const copyId = await page.activePreset();
    assert.notEqual(copyId, originalId);
    assert.deepEqual(await readCredential(session, copyId), { status: "ok", body: secret });

    await page.cardAction("Local server (copy)", "More options");
    await page.menuEntry("Local server (copy)", "Delete");
    await page.until("the confirmation", "return document.querySelector('dialog[open]')?.textContent.includes('Delete Preset') ?? false");
    assert.ok((await page.bodyText()).includes("Are you sure you want to delete this preset? This action cannot be undone."));
    await page.inPage("byText(document.querySelector('dialog[open]'), 'button', 'Delete').click()");
    await page.waitForText("Preset deleted");
    await session.waitFor("the copy to go", async () => (await page.cardNames()).length === 1);
    assert.equal(await page.activePreset(), originalId);
    assert.deepEqual(await page.activeCard(), ["Local server"]);
    assert.deepEqual(await readCredential(session, copyId), { status: "ok", body: null });
    assert.deepEqual(await readCredential(session, originalId), { status: "ok", body: secret });

    await page.cardAction("Local server", "More options");
    await page.menuEntry("Local server", "Delete");
    await page.until("the confirmation", "return document.querySelector('dialog[open]') !== null");
    await page.inPage("byText(document.querySelector('dialog[open]'), 'button', 'Delete').click()");
    await page.waitForText("Warning: No active preset. Please select a preset to use for generation.");
    // The list is read again once the whole deletion, key included, has ended.
    await session.waitFor("the last card to go", async () => (await page.cardNames()).length === 0);
    assert.equal(await page.activePreset(), null);
    assert.deepEqual(await readCredential(session, originalId), { status: "ok", body: null });
  });

  test("the key is never in the database file or the log", () => {
    assert.deepEqual(filesContaining(session.profile.appConfigDir, secret), []);
    assert.ok(!session.profile.readLog().includes(secret));
    assert.ok(!session.output.join("").includes(secret));
  });

  test("the test of a server that cannot be reached says so in the general words alone", async () => {
    await session.navigate(`${pageOrigin}/create-preset`);
    await page.type("Generation Server URL", "http://127.0.0.1:9/v1");
    await page.click("button", "Test Connection");
    const failure = await page.until(
      "the failure notice",
      "return [...document.querySelectorAll('.toast .alert-error')].map((el) => el.innerText.trim()).find((text) => text.startsWith('Unknown error')) ?? false",
    );
    assert.equal(failure, "Unknown error connecting to server");
  });

  test("an unknown preset shows the repository's failure", async () => {
    await session.navigate(`${pageOrigin}/preset/unknown0001`);
    await page.waitForText("Generation preset not found");
  });
});

describe("plain http servers on other hosts", () => {
  let server;
  let testHost;
  let session;
  let page;

  before(async () => {
    server = await startModelServer();
    testHost = await startTestHost(Number(new URL(server.url).port));
    session = await launch();
    page = pageActions(session);
  });
  after(async () => {
    await session?.close();
    await testHost?.close?.();
    await server?.close();
  });

  const hosts = () => [
    ["a test host name under localhost", `http://calvora-test.localhost:${new URL(server.url).port}`],
    ["a test host on a network of its own", testHost.url],
  ];

  test("the editor lists the models of a plain http server that is not reached as localhost", async (t) => {
    if (testHost.unavailable) t.diagnostic(`only the localhost name is tried: ${testHost.unavailable}`);
    for (const [description, base] of hosts().filter(([, url]) => url !== undefined)) {
      await session.navigate(`${pageOrigin}/create-preset`);
      await page.waitForText("Generation Server URL");
      const before = server.requests.length;
      await page.type("Generation Server URL", `${base}/v1`);
      await session.waitFor(`the model list from ${description}`, () => server.requests.length > before);
      await page.pickModel("Test Model");
      assert.equal(server.requests.at(-1).headers.host, new URL(base).host, description);
    }
  });
});
