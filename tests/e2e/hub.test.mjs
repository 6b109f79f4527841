import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { DEFAULT_USER, startHubServer } from "../servers/hub-server.mjs";
import { FORM_LOOKUPS, inPageHelpers, makePng, typeInto } from "./fixtures.mjs";
import { launch, makeProfile, repoRoot, runProgram, stopLeftoverPrograms } from "./harness.mjs";

// The package library of the page itself writes the test's Roleplay Package.
const { strToU8, zipSync } = createRequire(join(repoRoot, "web/package.json"))("fflate");

function roleplayPackage(characters) {
  const files = {
    mimetype: [strToU8("application/vnd.calvora.rpkg"), { level: 0 }],
    "manifest.json": strToU8(JSON.stringify({ version: "1.0", exportedAt: new Date().toISOString() })),
  };
  for (const character of characters) files[`characters/${character.id}.json`] = strToU8(JSON.stringify(character));
  return zipSync(files);
}

function pageActions(session) {
  const { inPage, until } = inPageHelpers(session, FORM_LOOKUPS);
  return {
    inPage,
    until,
    waitForText: (text) => until(`the text ${JSON.stringify(text)}`, "return document.body.innerText.includes(arguments[0])", text),
    click: (selector, text) =>
      until(`${selector} ${JSON.stringify(text)}`, "const el = byText(document, arguments[0], arguments[1]); el?.click(); return el !== undefined;", selector, text),
    clickTitled: (title) => until(`the control titled ${title}`, "const el = byTitle(arguments[0]); el?.click(); return el !== undefined;", title),
    type: (label, value) => typeInto(until, label, value),
    path: () => inPage("return location.pathname"),
  };
}

function readCredential(session, name) {
  return session.callHost("read_credential", { kind: "account", name });
}

function filesContaining(dir, secret) {
  return readdirSync(dir, { recursive: true })
    .map((name) => join(dir, name))
    .filter((path) => statSync(path).isFile() && readFileSync(path).includes(Buffer.from(secret)));
}

describe("Hub account, hosted generation, feedback and deep links", () => {
  const profile = makeProfile();
  let hub;
  let session;
  let page;
  let env;

  before(async () => {
    hub = await startHubServer();
    env = {
      CALVORA_HUB_API_URL: hub.url,
      CALVORA_HUB_GENERATION_URL: hub.generationUrl,
      CALVORA_HUB_SITE_URL: "https://example.com/site",
    };
    session = await launch({ profile, env });
    page = pageActions(session);
  });

  after(async () => {
    await stopLeftoverPrograms();
    await session?.close();
    await hub?.close();
  });

  test("sign in, see the account and connect the hosted key", async () => {
    hub.usagePercent = 72.5;
    await page.click("a", "Hub");
    await page.waitForText("Connect a Hub account");
    await page.clickTitled("Log in to Hub");
    await page.type("Username", DEFAULT_USER.username);
    await page.type("Password", DEFAULT_USER.password);
    await page.clickTitled("Log in");

    await page.waitForText("Logged in successfully");
    await page.waitForText("Member since");
    await page.waitForText(DEFAULT_USER.email);
    assert.equal(await page.path(), "/hub");
    assert.equal(await page.inPage("return document.querySelector('[data-usage]').textContent.trim()"), "72.50%");
    assert.match(await page.inPage("return document.querySelector('[data-usage-bar]').className"), /bg-warning/);

    const token = await readCredential(session, "bearer_token");
    assert.equal(token.status, "ok");
    assert.ok(hub.sessions.has(token.body), "the stored token is the session the Hub handed out");
    const key = await session.waitFor("the hosted key", async () => (await readCredential(session, "hub_generation_api_key")).body);
    assert.deepEqual([...hub.keys.values()], [key]);
    const stored = await page.inPage("return [localStorage.getItem('bearer_token'), localStorage.getItem('hub_generation_api_key')]");
    assert.deepEqual(stored, [null, null]);
  });

  test("a hosted-provider preset generates with the hosted key", async () => {
    const key = (await readCredential(session, "hub_generation_api_key")).body;
    await page.click("a", "Connection");
    await page.click("a", "+ Create Preset");
    await page.until(
      "the hosted option to be offered",
      `const select = document.getElementById("preset-provider");
      const option = select && [...select.options].find((o) => o.value === "hub");
      if (!option || option.disabled || option.textContent.trim() !== "Calvora Cloud") return false;
      select.value = "hub";
      select.dispatchEvent(new Event("change", { bubbles: true }));
      return true;`,
    );
    await page.until(
      "the hosted model list",
      `document.querySelector('button[title="Select generation model"]')?.click();
      const entry = byText(document, "li", "Test Model");
      entry?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
      return entry !== undefined;`,
    );
    await page.click("button", "Test Connection");
    await page.waitForText("Connection to server successful");

    const completion = hub.generation.completions.at(-1);
    assert.equal(completion.path, "/v1/chat/completions");
    assert.equal(completion.headers.authorization, `Bearer ${key}`);
    assert.equal(completion.json.model, "test-model");
  });

  test("feedback goes to the Hub without sign-in headers", async () => {
    await page.click("a", "Feedback");
    await page.until(
      "the feedback field",
      `const el = document.querySelector('[role="textbox"]');
      if (!shown(el)) return false;
      el.textContent = "  The hub works.  ";
      el.dispatchEvent(new Event("input", { bubbles: true }));
      return true;`,
    );
    await page.click("button", "Submit feedback");
    await page.waitForText("Thank you for your feedback!");
    const sent = hub.requestsOf("feedback").at(-1);
    assert.equal(sent.headers.authorization, undefined);
    assert.deepEqual(Object.keys(sent.json), ["message", "category", "rating", "appVersion", "installId"]);
    assert.equal(sent.json.message, "The hub works.");
  });

  test("a second launch with a character link imports into the running program", async () => {
    const avatar = `data:image/png;base64,${makePng(40, 30).toString("base64")}`;
    const character = { id: "sharedNyx001", lastUpdate: 1700000000000, name: "Nyx", definition: "A mechanic.", greetings: ["Hi"], tagline: "Fixer", avatar };
    hub.characters.set(character.id, roleplayPackage([character]));

    const later = runProgram({ profile, env, args: [`calvora://import/character/${character.id}`] });
    assert.equal((await later.exited).code, 0);
    await page.waitForText("Imported character: Nyx");
    await session.waitFor("the character list", async () => (await page.path()) === "/characters");
    const rows = await session.select("SELECT id, name, avatar FROM characters WHERE id = ?", [character.id]);
    assert.deepEqual(rows, [{ id: character.id, name: "Nyx", avatar }]);
    const keys = await session.run(`
      const db = await new Promise((resolve, reject) => {
        const request = indexedDB.open("cache", 1);
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      return new Promise((resolve) => {
        const request = db.transaction("thumbnails").objectStore("thumbnails").getAllKeys();
        request.onsuccess = () => resolve(request.result.map(String));
      });`);
    assert.ok(keys.some((key) => key.includes(character.id)), `a thumbnail of the character is cached (${keys})`);

    // The same link again imports nothing new and says why, in the database's words.
    assert.equal((await runProgram({ profile, env, args: [`calvora://import/character/${character.id}`] }).exited).code, 0);
    await page.waitForText("Import failed: error returned from database: (code: 1555) UNIQUE constraint failed: characters.id");
    assert.equal((await session.select("SELECT count(*) AS n FROM characters WHERE id = ?", [character.id]))[0].n, 1);
  });

  test("sign out removes both credentials and revokes the key", async () => {
    const token = (await readCredential(session, "bearer_token")).body;
    const key = (await readCredential(session, "hub_generation_api_key")).body;
    await page.click("a", "Hub");
    await page.clickTitled("Log out");
    await page.waitForText("Logged out of hub.");
    await page.waitForText("Connect a Hub account");
    assert.deepEqual(await readCredential(session, "bearer_token"), { status: "ok", body: null });
    assert.deepEqual(await readCredential(session, "hub_generation_api_key"), { status: "ok", body: null });
    assert.equal(hub.keys.size, 0);
    assert.equal(hub.sessions.has(token), false);

    for (const dir of [profile.config, profile.data, profile.state]) {
      assert.deepEqual(filesContaining(dir, token), [], `no file under ${dir} holds the session token`);
      assert.deepEqual(filesContaining(dir, key), [], `no file under ${dir} holds the hosted key`);
    }
  });
});

describe("a link the program is started with", () => {
  let hub;
  let session;

  before(async () => {
    hub = await startHubServer();
    hub.lore.set("worldLore001", { name: "World", entries: [{ id: "entry0001", name: "Sky", content: "Green." }] });
    session = await launch({
      profile: makeProfile(),
      env: { CALVORA_HUB_API_URL: hub.url, CALVORA_HUB_GENERATION_URL: hub.generationUrl },
      args: ["calvora://import/lore/worldLore001"],
    });
  });

  after(async () => {
    await session?.close();
    await hub?.close();
  });

  test("is imported once the page is up, without sign-in, and its editing page opens", async () => {
    const page = pageActions(session);
    await page.waitForText("Imported lorebook: World");
    // The notice shows before the page changes: the editing page opens with the about page behind it.
    await session.waitFor("the editing page", async () => (await page.path()) === "/lore/worldLore001");
    assert.equal(await session.execute("return history.length"), 3);
    const rows = await session.select("SELECT id, name, entries FROM lore");
    assert.deepEqual(rows, [{ id: "worldLore001", name: "World", entries: JSON.stringify([{ id: "entry0001", name: "Sky", content: "Green." }]) }]);
    assert.equal(hub.requestsOf("lore")[0].headers.authorization, undefined);
    assert.match(session.profile.readLog(), /Deep link startup URLs: \["calvora:\/\/import\/lore\/worldLore001"\]/);
  });
});
