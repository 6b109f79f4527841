import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startModelServer } from "../servers/model-server.mjs";
import { CHAT_LOOKUPS, inPageHelpers, insertPreset } from "./fixtures.mjs";
import { launch, makeProfile, pageOrigin } from "./harness.mjs";

const ANN = "Aann0000001";
const CY = "Bcy00000001";
const BOB = "Cbob0000001";
const PRESET = "presetE2E01";

// Lookups run inside the page and find what a user sees: titles, texts, the composer.
const dom = `${CHAT_LOOKUPS}
  const key = (el, init) => el.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
  const fill = (el, text) => { el.focus(); el.textContent = text; el.dispatchEvent(new InputEvent("input", { bubbles: true })); };
  const setValue = (el, value) => {
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
`;

describe("role-play chat screens", () => {
  let server;
  let session;
  let chatId;
  const profile = makeProfile();

  const inPage = (body, ...args) => inPageHelpers(session, dom).inPage(body, ...args);
  const until = (description, body, ...args) => inPageHelpers(session, dom).until(description, body, ...args);
  const sql = (query, values = []) => session.sql(query, values);
  const storedMessages = async () => JSON.parse((await sql("SELECT messages FROM chats WHERE id = ?", [chatId]))[0].messages);
  const clickTitle = (title, which = "last") =>
    until(`a button titled ${title}`, `const all = titled(arguments[0]); const el = arguments[1] === "first" ? all[0] : all.at(-1); el?.click(); return el !== undefined;`, title, which);
  const texts = () => inPage("return texts()");
  const waitForTexts = (expected) =>
    until(`the messages ${JSON.stringify(expected)}`, "return JSON.stringify(texts()) === arguments[0]", JSON.stringify(expected)).catch(async (error) => {
      throw new Error(`${error.message}; shown: ${JSON.stringify(await texts())}; notices: ${JSON.stringify(await toasts())}`);
    });
  const send = (text) =>
    until("the composer", "const el = composer(); if (!shown(el)) return false; fill(el, arguments[0]); key(el, { key: 'Enter' }); return true;", text);
  // An operation has ended, its last write included, once Send is back.
  const idle = () => until("the chat to be idle", "return titled('Send').length === 1 && titled('Stop').length === 0");
  // Keys as the keyboard sends them, to whatever has the focus and at its caret.
  const typeKeys = (text) =>
    session.command("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }],
    });
  const toasts = () => inPage("return [...document.querySelectorAll('.toast .alert')].map((el) => el.innerText.trim())");
  const openChat = async () => {
    await session.navigate(`${pageOrigin}/chat/${chatId}`);
    await until("the chat page", "return shown(composer())");
  };

  before(async () => {
    server = await startModelServer();
    session = await launch({ profile });
    await session.waitFor("the database", () => sql("SELECT count(*) AS n FROM characters").then(() => true));
    for (const [id, name, greetings] of [
      [ANN, "Ann", []],
      [CY, "Cy", ["Hello {{user}}, I am {{char}}.", "Back so soon, {{user}}?"]],
      [BOB, "Bob", []],
    ]) {
      await sql("INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES (?, ?, ?, ?, ?, ?)", [
        id, 1, name, `${name} is a character.`, JSON.stringify(greetings), `${name}'s tagline`,
      ]);
    }
    await insertPreset(session, { id: PRESET, url: server.url });
    await session.execute("localStorage.setItem('settings', JSON.stringify({ theme: 'cyber', preset: arguments[0] }))", [PRESET]);
  });

  after(async () => {
    await session?.close();
    await server?.close();
  });

  test("creates a chat with two AI characters from the creation page", async () => {
    await session.navigate(`${pageOrigin}/create-chat`);
    const search = "document.querySelector('input[placeholder=\"Search Characters\"]')";
    for (const name of ["Cy", "Bob", "Ann"]) {
      await until(`the character ${name} in the picker`, `const el = ${search}; if (!shown(el)) return false;
        el.focus(); setValue(el, arguments[0]); key(el, { key: "Enter" });
        return [...document.querySelectorAll('[data-role=selected-character]')].some((card) => card.innerText.includes(arguments[0]));`, name);
    }
    await inPage("[...document.querySelectorAll('input[name=userCharacter]')].at(-1).click()");
    await inPage("setValue(document.querySelector('input[placeholder=\"(optional)\"]'), 'Harbour')");
    await clickTitle("Create chat");
    await session.waitFor("the new chat", async () => /\/chat\/[0-9A-Za-z]{11}$/.test(await session.url()));
    chatId = (await session.url()).split("/").at(-1);
    await waitForTexts(["Hello Ann, I am Cy."]);
    const [chat] = await sql("SELECT name, user_character, characters FROM chats WHERE id = ?", [chatId]);
    assert.deepEqual(chat, { name: "Harbour", user_character: ANN, characters: JSON.stringify([CY, BOB, ANN]) });
    assert.equal(await inPage("return document.querySelector('[data-role=swipe-counter]').innerText"), "1 / 2");
  });

  test("sends a message: the pick chooses Bob and his reply streams in", async () => {
    server.script({ choice: "Bob" }, { text: ["Bob", ": Hi ", "there, ", '"friend".'], hang: true });
    await send("Hello both");
    await until("the streaming reply", "return texts().at(-1) === 'Hi there, friend.' && titled('Stop').length === 1 && titled('Send').length === 0");
    assert.equal(await inPage("return messages().at(-1).querySelector('q')?.innerText"), "friend");
    const [pick] = server.completions.slice(-2);
    assert.deepEqual(pick.json.response_format.json_schema.schema.properties.result.enum, ["Cy", "Bob"]);

    // Enter while it streams is refused and the typed text stays, with the caret after it: what is
    // typed next goes at its end.
    await send("Wait for me");
    await session.waitFor("the refusal", async () => (await toasts()).includes("Message already in progress"));
    assert.equal(await inPage("return composer().innerText"), "Wait for me");
    await typeKeys("!");
    assert.equal(await inPage("return composer().innerText"), "Wait for me!");

    // The notice stands over the Stop button, and a click there still reaches Stop.
    const hit = await inPage(`const stop = titled('Stop')[0].getBoundingClientRect();
      const notice = document.querySelector('.toast .alert').getBoundingClientRect();
      const x = Math.max(stop.left, notice.left) + 2, y = Math.max(stop.top, notice.top) + 2;
      const covered = x < Math.min(stop.right, notice.right) && y < Math.min(stop.bottom, notice.bottom);
      return { covered, reaches: titled('Stop')[0].contains(document.elementFromPoint(x, y)) };`);
    assert.deepEqual(hit, { covered: true, reaches: true });
    await clickTitle("Stop");
    await until("the Send button", "return titled('Send').length === 1");
    await inPage("fill(composer(), '')");
    const stored = await storedMessages();
    assert.deepEqual(stored.map((m) => [m.characterId, m.content]), [[CY, "Hello Ann, I am Cy."], [ANN, "Hello both"], [BOB, 'Hi there, "friend".']]);
  });

  test("shows the pick while it runs, with Stop in place of Send", async () => {
    server.script({ chunks: [], hang: true });
    const before = server.completions.length;
    await send("");
    await until("Picking Character", "return document.body.innerText.includes('Picking Character') && titled('Stop').length === 1 && titled('Send').length === 0");
    // Stopped only once the pick has taken its scripted reply, which would otherwise answer the next request.
    await session.waitFor("the pick request", () => server.completions.length > before);
    await clickTitle("Stop");
    await until("the pick to end", "return !document.body.innerText.includes('Picking Character') && titled('Send').length === 1");
    assert.equal((await storedMessages()).length, 3);
  });

  test("swipes, regenerates, edits and deletes", async () => {
    server.script({ text: "Second version." });
    await clickTitle("Regenerate Message");
    await waitForTexts(["Hello Ann, I am Cy.", "Hello both", "Second version."]);
    await idle();
    const counter = () => inPage("return document.querySelector('[data-role=swipe-counter]')?.innerText ?? null");
    assert.equal(await counter(), "2 / 2");
    await clickTitle("Previous swipe");
    await waitForTexts(["Hello Ann, I am Cy.", "Hello both", "Hi there, friend."]);
    assert.equal(await counter(), "1 / 2");
    await clickTitle("Next swipe");
    await waitForTexts(["Hello Ann, I am Cy.", "Hello both", "Second version."]);
    await clickTitle("Delete this swipe");
    await waitForTexts(["Hello Ann, I am Cy.", "Hello both", "Hi there, friend."]);
    assert.equal(await counter(), null);

    await clickTitle("Edit Message");
    await until("the editor", `const el = messages().at(-1).querySelector('[contenteditable]'); if (!shown(el)) return false;
      fill(el, "Edited *reply*"); key(el, { key: "Enter", ctrlKey: true }); return true;`);
    await waitForTexts(["Hello Ann, I am Cy.", "Hello both", "Edited reply"]);
    await session.waitFor("the stored edit", async () => (await storedMessages()).at(-1).content === "Edited *reply*");

    await clickTitle("Delete Message");
    await waitForTexts(["Hello Ann, I am Cy.", "Hello both"]);
    await session.waitFor("the stored deletion", async () => (await storedMessages()).length === 2);
  });

  test("runs each slash command", async () => {
    const expected = ["Hello Ann, I am Cy.", "Hello both"];
    const step = async (text, added, ...replies) => {
      server.script(...replies);
      await send(text);
      expected.push(...added);
      await waitForTexts(expected);
      // The command has ended once its last write is stored; only then does the chat take the next one.
      await idle();
      await session.waitFor("the stored messages", async () => (await storedMessages()).length === expected.length);
    };
    await step("/send Ann here.", ["Ann here."]);
    await step("/send-as Cy  Cy here. ", ["Cy here."]);
    await step("/note Night falls.", ["Night falls."]);
    await step("/reply-as Bob be brief", ["Bob replies."], { text: "Bob replies." });
    // A command typed in full is still listed by the picker, which takes Enter to complete it; with
    // the blank after it the list is gone and Enter sends.
    await step("/impersonate ", ["Ann improvises."], { text: "Ann improvises." });
    await step("/reply ", ["Cy answers."], { choice: "Cy" }, { text: "Cy answers." });
    server.script({ text: "Cy again." });
    await send("/regen shorter");
    expected[expected.length - 1] = "Cy again.";
    await waitForTexts(expected);
    await idle();
    const stored = await storedMessages();
    assert.deepEqual(stored.map((m) => m.characterId), [CY, ANN, ANN, CY, "SYSTEM_NOTE", BOB, ANN, CY]);
    assert.equal(stored.at(-1).userInstruction, "shorter");
    assert.equal(stored.at(-3).userInstruction, "be brief");
    assert.equal(await inPage("return messages()[4].innerText.includes('System Note')"), true);

    await send("/bogus");
    await session.waitFor("the unknown-command toast", async () => (await toasts()).includes("Unknown command: /bogus"));
    assert.equal(await inPage("return composer().innerText"), "/bogus");
    await inPage("fill(composer(), '')");
  });

  test("nothing in a message runs as script", async () => {
    const payload = '/send <a href="https://example.com" title="<pre>"><img src=x onerror="window.__ran = 1">link</a> <div data-message-id="fake">x</div>';
    await send(payload);
    await until("the message", "return messages().length === 9");
    await idle();
    await session.waitFor("the stored message", async () => (await storedMessages()).length === 9);
    assert.equal(await inPage("return window.__ran ?? null"), null);
    assert.equal(await inPage("return document.querySelectorAll('[onerror], .messageText button, .messageText [data-message-id]').length"), 0);
    assert.equal(await inPage("return messages().at(-1).querySelector('a').title"), "<pre>");
  });

  test("leaving mid-stream keeps the partial reply, shown when the chat is opened again", async () => {
    server.script({ text: ["Half ", "a thought"], hang: true });
    // The blank after the name closes the picker's list of names, so Enter sends.
    await send("/reply-as Cy ");
    await until("the partial reply", "return texts().at(-1) === 'Half a thought'");
    await inPage("document.querySelector('#button-slot a').click()");
    // The chat page stays until the settings page has loaded: only then is its session closed.
    await until("the settings page", "return location.pathname.startsWith('/edit-chat/') && composer() === null");
    await inPage("history.back()");
    await until("the chat again", "return shown(composer()) && titled('Send').length === 1");
    assert.equal((await texts()).at(-1), "Half a thought");
    assert.equal((await storedMessages()).at(-1).content, "Half a thought");
  });

  test("summarizes the older messages one by one", async () => {
    server.script({ text: " Cy greets Ann. " }, { text: "Ann greets both." });
    const label = () => inPage("return titled('Summarize older messages')[0]?.innerText.trim() ?? null");
    assert.equal((await storedMessages()).length, 10);
    assert.equal(await label(), "Summarize (2)");
    await clickTitle("Summarize older messages");
    await session.waitFor("the completion notice", async () => (await toasts()).includes("Chat summarization complete"));
    const stored = await storedMessages();
    assert.deepEqual(stored.slice(0, 3).map((m) => m.summary), ["Cy greets Ann.", "Ann greets both.", undefined]);
    assert.equal(stored[1].meta.summaryTokens, 7);
    const request = server.completions.at(-1).json;
    assert.equal(request.stream, undefined);
    assert.ok(request.messages[1].content.endsWith("Previous messages (context only):\nCy: Hello Ann, I am Cy.\n\nMessage to summarize:\nAnn: Hello both"));
    await until("the count to drop", "return titled('Summarize older messages')[0]?.innerText.trim() === 'Summarize (0)'");
  });

  test("a server that cannot be reached: the network's own message, and no blank reply left", async () => {
    await sql("INSERT INTO generation_presets (id, last_update, name, generation_provider, generation_server, generation_model) VALUES (?, ?, ?, ?, ?, ?)", [
      "presetOff01", 1, "Offline", "openai-compatible", "http://127.0.0.1:1/v1", "test-model",
    ]);
    await session.execute("localStorage.setItem('settings', JSON.stringify({ theme: 'cyber', preset: 'presetOff01' }))");
    await openChat();
    // Messages are formatted away from the page: their text shows (plainly at first) a moment after
    // the page, and settles once every message is formatted.
    let before = [];
    await session.waitFor("the messages settled", async () => {
      const now = await session.run(`${dom} await new Promise((resolve) => setTimeout(resolve, 300)); return texts();`);
      const settled = now.length > 0 && !now.includes("") && JSON.stringify(now) === JSON.stringify(before);
      before = now;
      return settled;
    });
    // The blank after the name closes the picker's list of names, so Enter sends.
    await send("/reply-as Cy ");
    const failures = () => inPage("return [...document.querySelectorAll('.toast .alert-error')].map((el) => el.innerText.trim())");
    await session.waitFor("the failure", async () => (await failures()).length > 0);
    assert.deepEqual(await failures(), ["Load failed"]);
    await idle();
    assert.deepEqual(await texts(), before);
    assert.equal((await storedMessages()).length, before.length);
    await session.execute("localStorage.setItem('settings', JSON.stringify({ theme: 'cyber', preset: arguments[0] }))", [PRESET]);
  });

  test("keeps the unsent text across a restart", async () => {
    await until("the composer", "const el = composer(); if (!shown(el)) return false; fill(el, 'Unsent words'); return true;");
    await session.close();
    session = await launch({ profile });
    await openChat();
    assert.equal(await inPage("return composer().innerText"), "Unsent words");
  });

  test("screenshots of a chat in two themes", async () => {
    for (const theme of ["cyber", "winter"]) {
      await session.execute("localStorage.setItem('settings', JSON.stringify({ theme: arguments[0], preset: arguments[1] }))", [theme, PRESET]);
      await openChat();
      assert.equal(await session.execute("return document.documentElement.dataset.theme"), theme);
      await until("the page transition to end", "return document.getAnimations().length === 0 && texts().length > 0");
      // The first frames after a load may not be painted yet.
      await session.run("await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))");
      await session.screenshot(`chat-${theme}`);
    }
  });
});
