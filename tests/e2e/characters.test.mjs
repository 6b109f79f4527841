import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startModelServer } from "../servers/model-server.mjs";
import { chooseChatCharacters, FORM_LOOKUPS, inPageHelpers, insertPreset, makePng, pageStarted, typeInto, webpInfo } from "./fixtures.mjs";
import { launch, makeProfile, pageOrigin } from "./harness.mjs";

const WEBP_AVATAR = /^data:image\/webp;base64,([A-Za-z0-9+/]+={0,2})$/;

function avatarInfo(avatar) {
  const match = WEBP_AVATAR.exec(avatar);
  assert.ok(match, `not a WebP data URL: ${String(avatar).slice(0, 40)}`);
  return webpInfo(Buffer.from(match[1], "base64"));
}

// DOM lookups run inside the page: elements are found the way a user finds them, by text, label or title.
const dom = `${FORM_LOOKUPS}
  const setValue = (el, value) => {
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const press = (el, key) => el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  const messages = () => [...document.querySelectorAll("[data-message-id]")];
  const texts = () => messages().map((el) => el.querySelector(".messageText")?.innerText.trim() ?? "");
  const composer = () => document.querySelector('[contenteditable][data-placeholder="Send a message..."]');
`;

function pageActions(session) {
  const { inPage, until } = inPageHelpers(session, dom);
  return {
    inPage,
    until,
    path: () => inPage("return location.pathname"),
    open: async (path) => {
      await session.navigate(`${pageOrigin}${path}`);
      await until("the character form", "return shown(field('Character Name'))");
    },
    click: (title) =>
      until(`the button ${JSON.stringify(title)}`, "const el = byTitle(arguments[0]); if (!el || el.disabled) return false; el.click(); return true;", title),
    type: (label, value) => typeInto(until, label, value),
    typeGreeting: (value) =>
      until(
        "the greeting field",
        `const el = document.querySelector("[contenteditable]");
        if (!shown(el)) return false;
        el.focus();
        el.textContent = arguments[0];
        el.dispatchEvent(new InputEvent("input", { bubbles: true }));
        return true;`,
        value,
      ),
    /** Picks a file in the page's picture picker as the file chooser would. */
    pickFile: (name, type, bytes) =>
      until(
        "the file input",
        `const input = document.querySelector('input[type="file"]');
        if (!input) return false;
        const bytes = Uint8Array.from(atob(arguments[2]), (char) => char.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], arguments[0], { type: arguments[1] }));
        input.files = transfer.files;
        input.dispatchEvent(new Event("change", { bubbles: true }));
        return true;`,
        name,
        type,
        bytes.toString("base64"),
      ),
    avatarSrc: (alt) => inPage("return document.querySelector(`img[alt='${arguments[0]}']`)?.getAttribute('src') ?? null", alt),
    toasts: () => inPage("return [...document.querySelectorAll('.toast .alert')].map((el) => [el.className.match(/alert-\\w+/)[0], el.innerText.trim()])"),
    waitForToast: (kind, text) =>
      until(
        `the ${kind} toast ${JSON.stringify(text)}`,
        "return [...document.querySelectorAll('.toast .' + arguments[0])].some((el) => el.innerText.trim() === arguments[1])",
        kind,
        text,
      ),
  };
}

/** The cached thumbnail under a key: its type and bytes as Base64, or null. */
function readThumbnail(session, key) {
  return session.run(
    `const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open("cache", 1);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const blob = await new Promise((resolve, reject) => {
      const request = db.transaction("thumbnails").objectStore("thumbnails").get(args[0]);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    db.close();
    if (blob === undefined) return null;
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let binary = "";
    for (const byte of bytes) binary += String.fromCharCode(byte);
    return { type: blob.type, base64: btoa(binary) };`,
    [key],
  );
}

async function thumbnailInfo(session, id) {
  const stored = await readThumbnail(session, `${id}_512`);
  assert.ok(stored, `no thumbnail under ${id}_512`);
  assert.equal(stored.type, "image/webp");
  return webpInfo(Buffer.from(stored.base64, "base64"));
}

describe("character forms with the real picture command", () => {
  let server;
  let session;
  let page;

  before(async () => {
    server = await startModelServer();
    session = await launch({ profile: makeProfile() });
    page = pageActions(session);
    await pageStarted(session);
  });
  after(async () => {
    await session?.close();
    await server?.close();
  });

  const characterRows = () => session.select("SELECT id, name, definition, tagline, greetings, creator_notes, avatar FROM characters ORDER BY name");

  test("the untouched creation form shows both validation problems in one toast and stores nothing", async () => {
    const before = await characterRows();
    await page.open("/create-character");
    await page.click("Create character");
    await page.waitForToast("alert-error", "Name is required\nDefinition is required");
    assert.equal(await page.path(), "/create-character");
    assert.deepEqual(await characterRows(), before);
  });

  let nyxId;

  test("a character created with a large picture stores a 1024-bounded WebP avatar and caches its 512 thumbnail", async () => {
    await page.open("/create-character");
    await page.type("Character Name", "Nyx");
    await page.type("Character Definition", "Nyx is a mechanic who trusts {{user}}.");
    await page.type("Tagline", "A sharp-tongued mechanic.");
    await page.click("Add greeting");
    await page.typeGreeting("Hand me that spanner?\nPlease.");
    await page.pickFile("wide.png", "image/png", makePng(3000, 1500));
    const shown = await session.waitFor("the picked avatar", () => page.avatarSrc("Nyx avatar"));
    assert.deepEqual(avatarInfo(shown), { lossy: true, alpha: false, width: 1024, height: 512 });

    await page.click("Create character");
    await page.waitForToast("alert-success", "Character created");
    await session.waitFor("the character list", async () => (await page.path()) === "/characters");

    const rows = await session.select("SELECT * FROM characters WHERE name = 'Nyx'");
    assert.equal(rows.length, 1);
    const [nyx] = rows;
    nyxId = nyx.id;
    assert.equal(nyx.avatar, shown);
    assert.deepEqual(
      [nyx.definition, nyx.tagline, JSON.parse(nyx.greetings), nyx.creator_notes],
      ["Nyx is a mechanic who trusts {{user}}.", "A sharp-tongued mechanic.", ["Hand me that spanner?\nPlease."], null],
    );
    assert.deepEqual(await thumbnailInfo(session, nyxId), { lossy: true, alpha: false, width: 512, height: 256 });
  });

  test("a chat with the new character streams her reply into the record and shows it beside her thumbnail", async () => {
    await insertPreset(session, { id: "presetNyx01", url: server.url });
    await session.execute(
      "const settings = JSON.parse(localStorage.getItem('settings') ?? '{}'); localStorage.setItem('settings', JSON.stringify({ ...settings, preset: arguments[0] }))",
      ["presetNyx01"],
    );
    const [{ id: userId }] = await session.select("SELECT id FROM characters WHERE name = 'User'");

    await session.navigate(`${pageOrigin}/create-chat`);
    await chooseChatCharacters(session, ["Nyx", "User"]);
    await page.inPage("document.querySelector(`input[name=userCharacter][value='${arguments[0]}']`).click()", userId);
    await page.click("Create chat");
    await session.waitFor("the new chat", async () => /^\/chat\/[0-9A-Za-z]{11}$/.test(await page.path()));
    const chatId = (await page.path()).split("/").at(-1);

    server.script({ text: ["Got it, ", "*thanks*", "."] });
    await page.until("the composer", "const el = composer(); if (!shown(el)) return false; el.focus(); el.textContent = 'Hello Nyx'; el.dispatchEvent(new InputEvent('input', { bubbles: true })); press(el, 'Enter'); return true;");
    await page.until(
      "the streamed reply with the Send button back",
      "const shownTexts = texts(); return shownTexts.length === 3 && shownTexts[1] === 'Hello Nyx' && shownTexts[2] === 'Got it, thanks.' && byTitle('Send') !== undefined && byTitle('Stop') === undefined",
    );
    assert.equal(server.completions.at(-1).json.stream, true);

    const stored = await session.waitFor("the reply in the stored chat", async () => {
      const [chat] = await session.select("SELECT user_character, characters, messages FROM chats WHERE id = $1", [chatId]);
      const messages = JSON.parse(chat.messages);
      return messages.at(-1)?.content === "Got it, *thanks*." ? { ...chat, messages } : false;
    });
    assert.deepEqual(
      [stored.user_character, JSON.parse(stored.characters), stored.messages.map((m) => [m.characterId, m.content])],
      [userId, [nyxId, userId], [[nyxId, "Hand me that spanner?\nPlease."], [userId, "Hello Nyx"], [nyxId, "Got it, *thanks*."]]],
    );

    // Message avatars show the cached thumbnail through an object URL, never the stored avatar.
    const beside = await session.waitFor("the avatar beside the reply", () =>
      session.run(
        `const img = [...document.querySelectorAll("[data-message-id]")].at(-1).querySelector("img[alt='character avatar']");
        if (!img) return null;
        const blob = await (await fetch(img.src)).blob();
        const dataUrl = await new Promise((resolve, reject) => {
          const reader = new FileReader();
          reader.onload = () => resolve(reader.result);
          reader.onerror = () => reject(reader.error);
          reader.readAsDataURL(blob);
        });
        return { src: img.getAttribute("src"), dataUrl };`,
      ),
    );
    assert.match(beside.src, /^blob:/);
    const thumbnail = await readThumbnail(session, `${nyxId}_512`);
    assert.equal(beside.dataUrl, `data:image/webp;base64,${thumbnail.base64}`);
    assert.deepEqual(avatarInfo(beside.dataUrl), { lossy: true, alpha: false, width: 512, height: 256 });
    // The user character has no picture: its message keeps the placeholder.
    await page.until("the placeholder beside the user's message", "const el = messages()[1]; return el.querySelector('.aspect-square') !== null && el.querySelector('img') === null");
  });

  test("the editor replaces the avatar, keeps the creator's notes, and shows the host's error for a file that is no picture", async () => {
    await session.callHost("plugin:sql|execute", {
      db: "sqlite:data.db",
      query: "UPDATE characters SET creator_notes = $1 WHERE id = $2",
      values: ["written by the author", nyxId],
    });
    await page.open(`/character/${nyxId}`);
    assert.equal(await page.inPage("return field('Character Name').value"), "Nyx");

    // The editor's picker offers every file; the host refuses what it cannot read and the avatar stays.
    const before = await page.avatarSrc("Nyx avatar");
    await page.pickFile("notes.txt", "text/plain", Buffer.from("not a picture"));
    await page.waitForToast("alert-error", "Image load error: The image format could not be determined");
    assert.equal(await page.avatarSrc("Nyx avatar"), before);

    await page.type("Tagline", "Changed in the editor.");
    await page.pickFile("small.png", "image/png", makePng(800, 600));
    await session.waitFor("the new avatar", async () => (await page.avatarSrc("Nyx avatar")) !== before);
    await page.click("Save character changes");
    await session.waitFor("the character list", async () => (await page.path()) === "/characters");

    const [nyx] = await session.select("SELECT * FROM characters WHERE id = $1", [nyxId]);
    assert.deepEqual([nyx.tagline, nyx.creator_notes], ["Changed in the editor.", "written by the author"]);
    assert.deepEqual(avatarInfo(nyx.avatar), { lossy: true, alpha: false, width: 800, height: 600 });
    assert.deepEqual(await thumbnailInfo(session, nyxId), { lossy: true, alpha: false, width: 512, height: 384 });
  });

  test("the editor's viewer opens from the picture, and saving after Remove drops the avatar and its thumbnail", async () => {
    await page.open(`/character/${nyxId}`);
    // The viewer is found through its close button; the cover is the fixed layer around the picture.
    const cover = "document.querySelector(\"[title='Close image viewer']\")?.closest('.fixed')";
    await page.until("the avatar", "const img = document.querySelector(\"img[alt='Nyx avatar']\"); img?.click(); return shown(img);");
    await page.until("the viewer", `return shown(${cover})`);
    await page.inPage(`${cover}.querySelector('img').click()`);
    assert.equal(await page.inPage(`return shown(${cover})`), true);
    await page.inPage(`${cover}.click()`);
    await page.until("the viewer to close", `return !${cover}`);
    await page.inPage("document.querySelector(\"img[alt='Nyx avatar']\").click()");
    await page.click("Close image viewer");
    await page.until("the viewer to close again", `return !${cover}`);

    await page.click("Remove avatar image");
    await page.until("the placeholder", "return document.querySelector(\"img[alt='Nyx avatar']\") === null");
    await page.click("Save character changes");
    await session.waitFor("the character list", async () => (await page.path()) === "/characters");

    const [nyx] = await session.select("SELECT avatar, creator_notes FROM characters WHERE id = $1", [nyxId]);
    assert.deepEqual(nyx, { avatar: null, creator_notes: "written by the author" });
    assert.equal(await readThumbnail(session, `${nyxId}_512`), null);
  });
});
