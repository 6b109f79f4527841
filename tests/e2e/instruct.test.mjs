import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startModelServer } from "../servers/model-server.mjs";
import { inPageHelpers, insertPreset } from "./fixtures.mjs";
import { launch, pageOrigin } from "./harness.mjs";

const PRESET_ID = "e2ePreset001";
const CHAT_ID = "e2eInstruct01";
const LONG_CHAT_ID = "e2eInstruct02";
const OFFLINE_CHAT_ID = "e2eInstruct03";

// DOM lookups run inside the page: elements are found the way a user finds them, by title or text.
const dom = `
  const shown = (el) => el !== undefined && el !== null && el.getClientRects().length > 0;
  const titled = (title) => [...document.querySelectorAll("[title]")].find((el) => el.title === title && shown(el));
  const texts = () => [...document.querySelectorAll("[data-message-id] .messageText")].map((el) => el.innerText.trim());
  const area = () => document.querySelector("[data-role=message-area]");
  const fromEnd = () => area().scrollHeight - area().clientHeight - area().scrollTop;
  // Two frames: layout, resize observers and any scroll they cause have run for what changed before.
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
`;

describe("instruct chat in the real program", () => {
  let server;
  let session;

  before(async () => {
    server = await startModelServer();
    session = await launch();
    await session.waitFor("the database", async () => (await session.select("SELECT name FROM characters")).length === 1);
    await insertPreset(session, { id: PRESET_ID, url: server.url });
    await session.execute("localStorage.setItem('settings', JSON.stringify({ theme: 'cyber', preset: arguments[0] }))", [PRESET_ID]);
  });
  after(async () => {
    await session?.close();
    await server?.close();
  });

  const inPage = (body, ...args) => inPageHelpers(session, dom).inPage(body, ...args);
  const until = (description, body, ...args) => inPageHelpers(session, dom).until(description, body, ...args);
  const click = (title) => until(`the button ${title}`, "const el = titled(arguments[0]); el?.click(); return el !== undefined;", title);
  const messageTexts = () => inPage("return texts()");
  // A generation has stored its last part and let go of the message once Send is back.
  const idle = () => until("the send button", "return titled('Send message') !== undefined");
  const storedChat = async () => {
    const [row] = await session.select("SELECT system_prompt, total_tokens, messages FROM instruct_chats WHERE id = ?", [CHAT_ID]);
    return { ...row, messages: JSON.parse(row.messages) };
  };
  async function execute(query, values) {
    const answer = await session.callHost("plugin:sql|execute", { db: "sqlite:data.db", query, values });
    assert.equal(answer.status, "ok", JSON.stringify(answer.body));
  }
  async function send(text) {
    await until(
      "the composer",
      `const composer = document.querySelector("[data-role=composer]");
      if (!shown(composer)) return false;
      composer.focus();
      composer.textContent = arguments[0];
      composer.dispatchEvent(new InputEvent("input", { bubbles: true }));
      composer.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      return true;`,
      text,
    );
  }

  test("sends, streams, stops, swipes and edits the system prompt, all stored in the chat's record", async () => {
    await execute(
      "INSERT INTO instruct_chats (id, last_update, name, system_prompt, create_date, messages) VALUES (?, 1, 'Ask', 'Be helpful.', 1, '[]')",
      [CHAT_ID],
    );
    await session.navigate(`${pageOrigin}/instruct/${CHAT_ID}`);
    await until("the composer", "return shown(document.querySelector('[data-role=composer]'))");

    // Send and stream.
    server.script({ reasoning: "Thinking it over.", text: ["Hello ", "from ", "the **double**."] });
    await send("  Hi there  ");
    await session.waitFor("the answer", async () => (await messageTexts()).at(-1) === "Hello from the double.");
    await idle();
    assert.deepEqual(await inPage("return [...document.querySelectorAll('[data-role=message-label]')].map((el) => el.textContent.trim())"), ["You", "Assistant"]);
    assert.equal(await inPage("return document.querySelector('[data-message-id] strong')?.textContent"), "double");
    let chat = await storedChat();
    assert.deepEqual(chat.messages.map((m) => [m.role, m.content, m.reasoning]), [
      ["user", "Hi there", ""],
      ["assistant", "Hello from the **double**.", "Thinking it over."],
    ]);
    assert.equal(chat.messages[1].meta.model, "test-model");
    assert.equal(chat.total_tokens, 18);
    assert.deepEqual(server.completions[0].json.messages, [
      { role: "system", content: "Be helpful." },
      { role: "user", content: "Hi there" },
    ]);

    // Stop keeps the partial answer; a refused Enter keeps its text.
    server.script({ text: ["Partial ", "answer"], hang: true });
    await send("Tell me more");
    await session.waitFor("the partial answer", async () => (await messageTexts()).at(-1) === "Partial answer");
    await until("the stop button", "return titled('Stop generation') !== undefined");
    await send("Too soon");
    await until("the refusal", "return document.body.innerText.includes('Message already in progress')");
    assert.equal(await inPage("return document.querySelector('[data-role=composer]').textContent"), "Too soon");
    await click("Stop generation");
    await idle();
    chat = await storedChat();
    assert.equal(chat.messages[3].content, "Partial answer");
    assert.ok(chat.messages[3].meta.timeTaken > 0);
    await session.screenshot("instruct-stopped");

    // Regenerate, then step back to the stopped version.
    server.script({ text: "Second version" });
    await click("Regenerate Message");
    await session.waitFor("the new version", async () => (await messageTexts()).at(-1) === "Second version");
    await idle();
    await until("the counter 2 / 2", "return document.querySelector('[data-role=swipe-counter]')?.textContent.trim() === '2 / 2'");
    assert.deepEqual(server.completions[2].json.messages.slice(1), [
      { role: "user", content: "Hi there" },
      { role: "assistant", content: "Hello from the **double**." },
      { role: "user", content: "Tell me more" },
    ]);
    await click("Previous swipe");
    await session.waitFor("the earlier version", async () => (await messageTexts()).at(-1) === "Partial answer");
    assert.equal(await inPage("return document.querySelector('[data-role=swipe-counter]').textContent.trim()"), "1 / 2");
    chat = await storedChat();
    assert.deepEqual([chat.messages[3].content, chat.messages[3].activeIndex, chat.messages[3].alternatives.map((a) => a.content)], [
      "Partial answer",
      0,
      ["Second version"],
    ]);

    // The system prompt dialog stores its text, and the next request carries it.
    await click("Edit system prompt");
    await until(
      "the dialog",
      `const field = document.querySelector("[data-role=system-prompt]");
      if (!shown(field) || field.value !== "Be helpful.") return false;
      field.value = "Answer in one line.";
      field.dispatchEvent(new Event("input", { bubbles: true }));
      return true;`,
    );
    await click("Save system prompt");
    await session.waitFor("the stored prompt", async () => (await storedChat()).system_prompt === "Answer in one line.");
    await until("the dialog to close", "return !document.querySelector('dialog').open");
    await session.screenshot("instruct-chat");

    server.script({ text: "Done.", usage: null });
    await send("Thanks");
    await session.waitFor("the last answer", async () => (await messageTexts()).at(-1) === "Done.");
    await idle();
    assert.deepEqual(server.completions[3].json.messages[0], { role: "system", content: "Answer in one line." });
    await session.waitFor("the record", async () => (await storedChat()).messages.at(-1)?.content === "Done.");
    chat = await storedChat();
    assert.equal(chat.total_tokens, 0);
    assert.deepEqual(chat.messages.map((m) => m.content), ["Hi there", "Hello from the **double**.", "Tell me more", "Partial answer", "Thanks", "Done."]);
  });

  test("follows a growing reply while the reader rests at the end, and stays put once they scroll up", async () => {
    const earlier = Array.from({ length: 30 }, (_, n) => ({
      id: `earlier${n}`,
      role: n % 2 === 0 ? "user" : "assistant",
      content: `Earlier message ${n}.\n\nIt has a second paragraph so that the chat is taller than its view.`,
      reasoning: "",
      activeIndex: 0,
      alternatives: [],
    }));
    await execute(
      "INSERT INTO instruct_chats (id, last_update, name, system_prompt, create_date, messages) VALUES (?, 1, 'Long', '', 1, ?)",
      [LONG_CHAT_ID, JSON.stringify(earlier)],
    );
    await session.navigate(`${pageOrigin}/instruct/${LONG_CHAT_ID}`);
    // Far from the view a message may stand as a placeholder; its place is there all the same.
    await until("all earlier messages", "return document.querySelectorAll('[data-message-id]').length === 30 && texts().length > 0");
    await until("the view at the end", "return area().scrollHeight > area().clientHeight + 1000 && fromEnd() <= 1");

    // Each part adds several lines, well over the 100 px that still count as resting at the end.
    const part = (n) => `Part ${n} begins.\n\n${Array.from({ length: 5 }, (_, line) => `Line ${line} of part ${n}.`).join("\n\n")}\n\n`;
    const parts = [1, 2, 3, 4, 5].map(part);
    // Only the chunk that opens the assistant message goes out at first; the parts follow one by one.
    server.script({ text: parts, hold: 1 });
    await send("Tell me a long story");
    const showsPart = (n) => until(`part ${n} on screen`, "return texts().at(-1).includes(arguments[0])", `Line 4 of part ${n}.`);
    // At the end once the frames have gone round, so the page has also had the scroll event of its
    // own scrolling before the next part arrives, as it has between the parts of a real stream.
    const followed = (what) => session.waitFor(`the view following ${what}`, () => session.run(`${dom} await frames(); return fromEnd() <= 1;`));

    await until("the sent message", "return texts().includes('Tell me a long story')");
    // Parts that come before the page has had the event of its own scroll to the end are followed too.
    // The request may still be on its way when the sent message shows.
    const releaseOne = () =>
      session.waitFor("the held stream", () => {
        try {
          server.release(1);
          return true;
        } catch {
          return false;
        }
      });
    for (const n of [1, 2]) {
      await releaseOne();
      await showsPart(n);
    }
    await followed("parts 1 and 2");

    // The reader scrolls up; the page has seen it once the scroll event has gone round.
    const resting = await session.run(
      `${dom}
      const scrolled = new Promise((resolve) => area().addEventListener("scroll", resolve, { once: true }));
      area().scrollBy({ top: -400, behavior: "instant" });
      await scrolled;
      await frames();
      return { top: area().scrollTop, fromEnd: fromEnd() };`,
    );
    assert.ok(resting.fromEnd > 300, JSON.stringify(resting));
    for (const n of [3, 4]) {
      server.release(1);
      await showsPart(n);
      const now = await session.run(`${dom} await frames(); return { top: area().scrollTop, fromEnd: fromEnd() };`);
      assert.equal(now.top, resting.top, `part ${n} moved the view`);
      assert.ok(now.fromEnd > resting.fromEnd, `part ${n} did not grow the chat below the view`);
    }
    server.release();
    await showsPart(5);
    await idle();
    assert.equal(await inPage("return area().scrollTop"), resting.top);
  });

  test("a server that cannot be reached: the network's own message, and no blank answer left", async () => {
    await insertPreset(session, { id: "e2eOffline01", url: "http://127.0.0.1:1/v1" });
    await session.execute("localStorage.setItem('settings', JSON.stringify({ theme: 'cyber', preset: 'e2eOffline01' }))");
    await execute("INSERT INTO instruct_chats (id, last_update, name, system_prompt, create_date, messages) VALUES (?, 1, 'Offline', '', 1, '[]')", [OFFLINE_CHAT_ID]);
    await session.navigate(`${pageOrigin}/instruct/${OFFLINE_CHAT_ID}`);
    await until("the composer", "return shown(document.querySelector('[data-role=composer]'))");
    await send("Anyone there?");
    const failures = () => inPage("return [...document.querySelectorAll('.toast .alert-error')].map((el) => el.innerText.trim())");
    await session.waitFor("the failure", async () => (await failures()).length > 0);
    assert.deepEqual(await failures(), ["Load failed"]);
    await idle();
    assert.deepEqual(await messageTexts(), ["Anyone there?"]);
    const [row] = await session.select("SELECT messages FROM instruct_chats WHERE id = ?", [OFFLINE_CHAT_ID]);
    assert.deepEqual(JSON.parse(row.messages).map((m) => m.content), ["Anyone there?"]);
    await session.execute("localStorage.setItem('settings', JSON.stringify({ theme: 'cyber', preset: arguments[0] }))", [PRESET_ID]);
  });
});
