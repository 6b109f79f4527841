import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { inPageHelpers, makePng } from "./fixtures.mjs";
import { launch, makeProfile, pageOrigin, programPath } from "./harness.mjs";

// Dialogs are answered with one path in this run, so every save and open reaches the same file.
const dom = `
  const shown = (el) => el !== undefined && el !== null && el.getClientRects().length > 0;
  const titled = (title) => [...document.querySelectorAll("[title]")].find((el) => el.title === title && shown(el));
  const toasts = () => [...document.querySelectorAll(".toast .alert")].map((el) => el.innerText.trim());
`;

describe("library and instruct chat files in the real program", () => {
  const profile = makeProfile();
  const folder = join(profile.root, "exchange");
  const file = join(folder, "library.json");
  let session;

  before(async () => {
    mkdirSync(folder);
    session = await launch({ profile, env: { CALVORA_TEST_DIALOG_ANSWER: file } });
    await session.waitFor("the database", async () => (await session.select("SELECT name FROM characters")).length === 1);
  });
  after(() => session?.close());

  const inPage = (body, ...args) => inPageHelpers(session, dom).inPage(body, ...args);
  const until = (description, body, ...args) => inPageHelpers(session, dom).until(description, body, ...args);
  const click = (title) => until(`the button ${title}`, "const el = titled(arguments[0]); if (!el || el.disabled) return false; el.click(); return true;", title);
  const toast = (text) => until(`the toast ${text}`, "return toasts().includes(arguments[0])", text);
  // The page's file picker, answered the way the automation answers it: as the chooser would.
  const pickFile = async (path) => {
    await until("the file picker", "return document.querySelector('input[type=\"file\"]') !== null");
    const input = await session.command("POST", "/element", { using: "css selector", value: 'input[type="file"]' });
    await session.command("POST", `/element/${Object.values(input)[0]}/value`, { text: path });
  };
  const allRows = async () => {
    const tables = ["characters", "chats", "generation_presets", "instruct_chats", "lore", "templates"];
    return Object.fromEntries(await Promise.all(tables.map(async (table) => [table, await session.select(`SELECT * FROM ${table}`)])));
  };
  const hasThumbnail = (id) =>
    session.run(
      `const db = await new Promise((resolve, reject) => {
        const request = indexedDB.open("cache", 1);
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      const key = await new Promise((resolve, reject) => {
        const request = db.transaction("thumbnails").objectStore("thumbnails").getKey(args[0]);
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      db.close();
      return key !== undefined;`,
      [`${id}_512`],
    );

  test("exports the library, resets it once confirmed, and imports the file back with thumbnails", async () => {
    const avatar = `data:image/png;base64,${makePng(40, 30).toString("base64")}`;
    await session.sql(
      "INSERT INTO characters (id, last_update, name, definition, greetings, tagline, avatar) VALUES ('e2eCharAvatar', 5, 'Mira', 'd', '[\"Hi\"]', 't', ?)",
      [avatar],
    );
    await session.sql(
      "INSERT INTO instruct_chats (id, last_update, name, create_date, archived, messages) VALUES ('e2eInstructX', 6, 'Kept', 2, 1, '[]')",
    );
    // Stored by an earlier version: its message shows a version it does not have.
    const lost = { id: "m1", characterId: "e2eCharAvatar", content: "Shown", reasoning: "", activeIndex: 5, alternatives: [{ content: "Other", reasoning: "" }] };
    await session.sql(
      "INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES ('e2eChatLost', 7, 'Lost', 'e2eCharAvatar', '[]', '[]', 3, ?)",
      [JSON.stringify([lost])],
    );
    const before = await allRows();

    await session.navigate(`${pageOrigin}/settings`);
    await click("Export all data to a file");
    await session.waitFor("the exported file", () => {
      try {
        return JSON.parse(readFileSync(file, "utf8")).tables;
      } catch {
        return false;
      }
    });
    assert.deepEqual(JSON.parse(readFileSync(file, "utf8")).tables, before);

    await click("Reset all data");
    await click("Confirm deletion");
    await toast("All data has been reset");
    assert.deepEqual(Object.values(await allRows()).flat(), []);
    assert.equal(await hasThumbnail("e2eCharAvatar"), false);

    await pickFile(file);
    await toast("Data imported successfully");
    assert.deepEqual(await allRows(), before);
    assert.equal(await hasThumbnail("e2eCharAvatar"), true);
  });

  test("a failed data import is retried by picking the same file again", async () => {
    const backup = join(folder, "retry.txt");
    const row = (id, name) => ({ id, last_update: 9, name, definition: "d", greetings: "[]", tagline: "", creator_notes: null, avatar: null });
    writeFileSync(backup, JSON.stringify({ version: "1", exported_at: "", tables: { characters: [row("e2eRetryNew", "Fresh"), row("e2eRetryOld", "Copy")] } }));
    await session.sql("INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES ('e2eRetryOld', 1, 'Stored', 'd', '[]', '')");

    await session.navigate(`${pageOrigin}/settings`);
    await pickFile(backup);
    await toast("Import failed: error returned from database: (code: 1555) UNIQUE constraint failed: characters.id");
    assert.deepEqual(await session.select("SELECT name FROM characters WHERE id LIKE 'e2eRetry%' ORDER BY id"), [{ name: "Stored" }]);

    await session.sql("DELETE FROM characters WHERE id = 'e2eRetryOld'");
    await pickFile(backup);
    await toast("Data imported successfully");
    assert.deepEqual(await session.select("SELECT name FROM characters WHERE id LIKE 'e2eRetry%' ORDER BY id"), [{ name: "Fresh" }, { name: "Copy" }]);
  });

  test("exports an instruct chat through the save dialog and imports it as a new chat", async () => {
    await session.navigate(`${pageOrigin}/instruct-chats`);
    await click("Create a new chat");
    // Without a connection preset the new chat's page hands on to the presets at once, so the stored
    // chat is what tells that it was made.
    const [created] = await session.waitFor("the new chat", async () => {
      const rows = await session.select("SELECT id, name FROM instruct_chats WHERE id <> 'e2eInstructX'");
      return rows.length === 1 ? rows : false;
    });
    const messages = [{ id: "m1", role: "user", content: "Hello", reasoning: "", activeIndex: 0, alternatives: [] }];
    await session.sql("UPDATE instruct_chats SET messages = ?, total_tokens = 9 WHERE id = ?", [JSON.stringify(messages), created.id]);

    await session.navigate(`${pageOrigin}/instruct-chats`);
    await until("the new chat's card", "return [...document.querySelectorAll('.card-title')].some((el) => el.innerText.trim() === arguments[0])", created.name);
    await inPage(
      `const card = [...document.querySelectorAll('.card')].find((el) => el.querySelector('.card-title').innerText.trim() === arguments[0]);
      [...card.querySelectorAll('button')].find((el) => el.textContent.trim() === 'Export').click();`,
      created.name,
    );
    await toast("Chat exported");
    assert.equal(JSON.parse(readFileSync(file, "utf8")).id, created.id);

    await click("Import a chat from a file");
    await toast("Chat imported successfully");
    const copies = await session.select("SELECT id, name, messages, total_tokens, archived FROM instruct_chats WHERE name = ?", [created.name]);
    assert.equal(copies.length, 2);
    assert.notEqual(copies[0].id, copies[1].id);
    assert.deepEqual(
      copies.map((copy) => [JSON.parse(copy.messages), copy.total_tokens, copy.archived]),
      [
        [messages, 9, 0],
        [messages, 9, 0],
      ],
    );
  });
});

describe("an export that fails part-way in the real program", () => {
  const profile = makeProfile();
  const folder = join(profile.root, "exchange");
  const file = join(folder, "library.json");
  const limit = 5 * 1024 * 1024;
  let session;

  before(async () => {
    mkdirSync(folder);
    writeFileSync(file, "the earlier backup");
    // No file of the program may grow past the limit: a write beyond it fails as on a full disk (the
    // signal that would end the program instead is ignored, and stays ignored in what it starts).
    const wrapper = join(profile.root, "limited-program");
    writeFileSync(wrapper, `#!/bin/sh\ntrap '' XFSZ\nexec prlimit --fsize=${limit} -- '${programPath}' "$@"\n`);
    chmodSync(wrapper, 0o755);
    session = await launch({ profile, program: wrapper, env: { CALVORA_TEST_DIALOG_ANSWER: file } });
    await session.waitFor("the database", async () => (await session.select("SELECT name FROM characters")).length === 1);
  });
  after(() => session?.close());

  test("leaves the earlier file as it was and no partial file beside it", async () => {
    const { until } = inPageHelpers(session, dom);
    // Each control character takes six bytes in the export, so the file passes the limit while the
    // library stays well below it. Every request stays below the limit too: the webview hands large
    // messages over in shared memory, which the limit bounds as well.
    for (const id of ["e2eLargeOne", "e2eLargeTwo", "e2eLargeSix", "e2eLargeTen"]) {
      await session.sql(
        "INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES (?, 1, 'Large', ?, '[]', '')",
        [id, "\u0001".repeat(limit / 16)],
      );
    }
    await session.navigate(`${pageOrigin}/settings`);
    await until("the export button", "const el = titled('Export all data to a file'); if (!el || el.disabled) return false; el.click(); return true;");
    const shown = await until("the failure toast", "return toasts().find((text) => text.startsWith('Export failed: ')) ?? false");
    assert.match(shown, /File too large/);
    assert.equal(readFileSync(file, "utf8"), "the earlier backup");
    assert.deepEqual(readdirSync(folder), ["library.json"]);
  });
});
