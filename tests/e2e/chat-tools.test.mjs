import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startModelServer } from "../servers/model-server.mjs";
import { CHAT_LOOKUPS, inPageHelpers, insertPreset, pressKeys } from "./fixtures.mjs";
import { launch, pageOrigin } from "./harness.mjs";

const ANN = "Aann0000001";
const CY = "Bcy00000001";
const BOB = "Cbob0000001";
const PRESET = "presetE2E02";
const TOOLS_CHAT = "chatTools01";

// Lookups run inside the page and find what a user sees: titles, texts, the composer, the lists.
const dom = `${CHAT_LOOKUPS}
  const rows = (role) => [...document.querySelectorAll("[data-role=" + role + "] a")].map((el) => el.querySelector(".font-bold").innerText);
  const active = (role) => document.querySelector("[data-role=" + role + "] a.menu-active .font-bold")?.innerText ?? null;
  const findField = () => document.querySelector('input[placeholder="Find in chat..."]');
  const counter = () => document.querySelector("[data-role=match-counter]").innerText.trim();
  const byId = (id) => messages().find((el) => el.dataset.messageId === id);
  const ringed = () => messages().filter((el) => el.classList.contains("ring-2")).map((el) => el.dataset.messageId);
  const inView = (el) => {
    const box = el.getBoundingClientRect();
    const view = document.querySelector("[data-role=message-area]").getBoundingClientRect();
    return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
  };
  const cards = () => [...document.querySelectorAll("[data-role=chat-card]")].filter(shown);
  const cardTitles = () => cards().map((el) => el.querySelector(".card-title").innerText.trim());
  const card = (title) => cards().find((el) => el.querySelector(".card-title").innerText.trim() === title);
  const toasts = () => [...document.querySelectorAll(".toast .alert")].map((el) => el.innerText.trim());
`;

describe("slash-command picker, find in chat and the chat list", () => {
  let server;
  let session;

  const inPage = (body, ...args) => inPageHelpers(session, dom).inPage(body, ...args);
  const until = (description, body, ...args) => inPageHelpers(session, dom).until(description, body, ...args);
  const sql = (query, values = []) => session.sql(query, values);
  const storedMessages = async (id) => JSON.parse((await sql("SELECT messages FROM chats WHERE id = ?", [id]))[0].messages);
  const idle = () => until("the chat to be idle", "return titled('Send').length === 1 && titled('Stop').length === 0");

  const keys = (...presses) => pressKeys(session, ...presses);
  const KEY = { enter: "\uE007", escape: "\uE00C", up: "\uE013", down: "\uE015", control: "\uE009", shift: "\uE008" };
  const typeText = (text) => keys(...text);

  async function insertChat(id, { name = "", characters = [ANN, CY, BOB], messages = [], archived = 0, lastUpdate = 1, createDate = 1 } = {}) {
    await sql(
      "INSERT INTO chats (id, last_update, name, user_character, characters, lore, instruction, create_date, messages, archived, total_tokens) VALUES (?, ?, ?, ?, ?, '[]', NULL, ?, ?, ?, 0)",
      [id, lastUpdate, name, ANN, JSON.stringify(characters), createDate, JSON.stringify(messages), archived],
    );
  }

  const message = (id, characterId, content) => ({ id, characterId, content, reasoning: "", activeIndex: 0, alternatives: [] });

  async function openChat(id) {
    await session.navigate(`${pageOrigin}/chat/${id}`);
    await until("the chat page", "return shown(composer())");
  }

  before(async () => {
    server = await startModelServer();
    session = await launch();
    await session.waitFor("the database", () => sql("SELECT count(*) AS n FROM characters").then(() => true));
    for (const [id, name, tagline] of [
      [ANN, "Ann", "The one typing"],
      [CY, "Cy", "A pilot"],
      [BOB, "Bob", ""],
    ]) {
      await sql("INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES (?, 1, ?, ?, '[]', ?)", [
        id, name, `${name} is a character.`, tagline,
      ]);
    }
    await insertPreset(session, { id: PRESET, url: server.url });
    await session.execute("localStorage.setItem('settings', JSON.stringify({ theme: 'cyber', preset: arguments[0] }))", [PRESET]);
    // Far from the end, the first harbour message is drawn only when it is needed, and its block of
    // the column stands in for it.
    const filler = Array.from({ length: 150 }, (_, index) => message(`fill${index}`, index % 2 ? CY : ANN, `Small talk number ${index}.`));
    await insertChat(TOOLS_CHAT, {
      name: "Harbour talk",
      messages: [message("far", CY, "The harbour was quiet."), ...filler, message("near", ANN, "Harbour lights at dusk."), message("last", CY, "A HARBOUR tale.")],
    });
  });

  after(async () => {
    await session?.close();
    await server?.close();
  });

  test("completes a command and a name with the keyboard, then sends the command", async () => {
    await openChat(TOOLS_CHAT);
    await inPage("composer().focus()");
    await typeText("/re");
    await until("the command list", "return JSON.stringify(rows('command-list')) === arguments[0]", JSON.stringify(["/reply", "/reply-as", "/regen"]));
    assert.equal(await inPage("return active('command-list')"), "/reply");
    await keys(KEY.up);
    await until("/regen highlighted", "return active('command-list') === '/regen'");
    await keys(KEY.down, KEY.down);
    await until("/reply-as highlighted", "return active('command-list') === '/reply-as'");
    await keys(KEY.enter);
    await until("the command inserted", "return composer().innerText === '/reply-as\\u00a0' || composer().innerText === '/reply-as '");
    await until("the character list", "return JSON.stringify(rows('character-list')) === arguments[0]", JSON.stringify(["Cy", "Bob"]));
    assert.deepEqual(
      await inPage("return [...document.querySelectorAll('[data-role=character-list] a')].map((el) => el.innerText.split('\\n').map((line) => line.trim()).filter(Boolean))"),
      [["Cy", "A pilot"], ["Bob", "Character"]],
    );
    await typeText("b");
    await until("Bob alone", "return JSON.stringify(rows('character-list')) === '[\"Bob\"]'");
    await keys(KEY.escape);
    assert.deepEqual(await inPage("return rows('character-list')"), ["Bob"]);
    await keys(KEY.enter);
    await until("the name inserted", "return rows('character-list').length === 0 && composer().innerText.replace(/\\u00a0/g, ' ') === '/reply-as Bob '");
    assert.equal(server.completions.length, 0);

    // The caret stands after the inserted text, so typing goes on from there.
    server.script({ text: "Bob answers briefly." });
    await typeText("be brief");
    await until("the typed instruction", "return composer().innerText.replace(/\\u00a0/g, ' ') === '/reply-as Bob be brief'");
    await keys(KEY.enter);
    await until("the reply", "return texts().at(-1) === 'Bob answers briefly.'");
    await idle();
    const stored = await storedMessages(TOOLS_CHAT);
    assert.deepEqual([stored.at(-1).characterId, stored.at(-1).userInstruction], [BOB, "be brief"]);
  });

  test("finds with Ctrl+F while a reply streams, keeping the current match", async () => {
    await openChat(TOOLS_CHAT);
    await until("the placeholder far up", "return !byId('far').querySelector('.messageText')");
    await until("its block standing in", "return getComputedStyle(byId('far').parentElement).display === 'none'");
    await inPage("composer().focus()");
    await keys([KEY.control, "f"]);
    await until("the find field focused", "return shown(findField()) && document.activeElement === findField()");
    await typeText("harbour");
    await until("three matches", "return counter() === '1 / 3' && JSON.stringify(ringed()) === '[\"far\"]'");
    await until("the first match drawn and in view", "const el = byId('far'); return el.querySelector('.messageText')?.innerText.includes('quiet') && inView(el)");
    await keys(KEY.enter);
    await until("the second match in view", "return counter() === '2 / 3' && JSON.stringify(ringed()) === '[\"near\"]' && inView(byId('near'))");
    await keys([KEY.shift, KEY.enter], [KEY.shift, KEY.enter]);
    await until("wrapped back to the last", "return counter() === '3 / 3' && JSON.stringify(ringed()) === '[\"last\"]'");
    await keys([KEY.shift, KEY.enter]);
    await until("the second again", "return counter() === '2 / 3'");

    // A reply streams in holding the query: the count grows, the current match stays.
    server.script({ choice: "Cy" }, { text: ["More ", "about the ", "harbour", " at night."], hold: 2 });
    await inPage("composer().focus()");
    await keys(KEY.enter);
    await until("the reply starting", "return texts().at(-1) === 'More' && titled('Stop').length === 1");
    server.release(2);
    await until("four matches", "return counter() === '2 / 4'");
    assert.deepEqual(await inPage("return ringed()"), ["near"]);
    server.release();
    await idle();
    assert.equal(await inPage("return counter()"), "2 / 4");
    assert.deepEqual(await inPage("return ringed()"), ["near"]);

    await inPage("findField().focus()");
    await keys(KEY.escape);
    await until("the bar closed", "return !shown(findField()) && ringed().length === 0");
    await keys([KEY.control, "f"]);
    await until("the bar again, emptied", "return shown(findField()) && findField().value === '' && counter() === ''");
  });

  test("lists the chats at the start, and archives, duplicates and deletes them", async () => {
    await insertChat("chatList001", { characters: [ANN, BOB], lastUpdate: 5, createDate: 5, messages: [message("x1", BOB, "Hi")] });
    await insertChat("chatList002", { name: "Old story", archived: 1, lastUpdate: 3 });
    await session.navigate(`${pageOrigin}/`);
    await until("the chat list", "return location.pathname === '/chats' && cards().length === 2");
    // The tools chat was written by the last test, so it is the most recently updated.
    assert.deepEqual(await inPage("return cardTitles()"), ["Harbour talk", "Ann Bob"]);

    const menu = (title, entry) =>
      until(`${entry} on ${title}`, `const el = card(arguments[0]); if (!el) return false;
        el.querySelector('[title="More options"]').focus();
        const item = [...el.querySelectorAll('li > *')].find((node) => node.innerText.trim() === arguments[1]);
        if (!shown(item)) return false; item.click(); return true;`, title, entry);

    await menu("Ann Bob", "Archive");
    await until("the archived chat gone", "return JSON.stringify(cardTitles()) === '[\"Harbour talk\"]' && toasts().includes('Chat archived')");
    await inPage("[...document.querySelectorAll('input[type=checkbox]')].find(shown).click()");
    await until("archived chats shown", "return cardTitles().length === 3");
    assert.deepEqual(await inPage("return cardTitles()"), ["Ann Bob", "Harbour talk", "Old story"]);
    await menu("Ann Bob", "Unarchive");
    await until("unarchived", "return toasts().includes('Chat unarchived')");

    await menu("Old story", "Duplicate");
    await until("the copy", "return cardTitles().filter((title) => title === 'Old story').length === 2 && toasts().includes('Chat duplicated')");
    const copies = await sql("SELECT id, archived, create_date FROM chats WHERE name = 'Old story' ORDER BY create_date");
    assert.equal(copies.length, 2);
    assert.deepEqual(copies.map((row) => row.archived), [1, 1]);
    assert.ok(copies[1].create_date > 1_000_000_000_000);

    await menu("Ann Bob", "Delete");
    await until("the dialog", "return shown(document.querySelector('dialog[open]')) && document.querySelector('dialog[open]').innerText.includes('Delete Chat')");
    await inPage("titled('Confirm deletion')[0].click()");
    await until("the deleted chat gone", "return !card('Ann Bob') && toasts().includes('Chat deleted')");
    assert.deepEqual(await sql("SELECT id FROM chats WHERE id = 'chatList001'"), []);

    await inPage("card('Harbour talk').click()");
    await until("the chat opened from its card", `return location.pathname === '/chat/${TOOLS_CHAT}' && shown(composer())`);
  });
});
