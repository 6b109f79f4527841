import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { CHAT_LOOKUPS, chatOnModelServer, inPageHelpers } from "./fixtures.mjs";
import { pageOrigin } from "./harness.mjs";
import { programWindow } from "./x-input.mjs";

const CHAT_ID = "chatBreaks1";
const EDIT_CHAT_ID = "chatBreaks2";
const LORE_ID = "loreBreaks1";

// Lookups run inside the page: the fields as the user sees them.
const dom = `${CHAT_LOOKUPS}
  const box = (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };
  const placeholderShown = (el) => getComputedStyle(el, "::before").content !== "none";
  // Lines of text the field draws: the distinct tops of its text's boxes.
  const lines = (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
  };
  const editor = () => document.querySelector("[data-message-id] [contenteditable]");
  const loreContent = () => document.querySelector('[contenteditable][aria-label="Entry Content"]');
`;

describe("line breaks typed with real keys", () => {
  const running = chatOnModelServer({ chatId: CHAT_ID, presetId: "presetBreak1" });
  const inPage = (body, ...args) => inPageHelpers(running.session, dom).inPage(body, ...args);
  const until = (description, body, ...args) => inPageHelpers(running.session, dom).until(description, body, ...args);

  /** Clicks the middle of the element that `lookup` (a page expression) finds once it shows. */
  async function clickOn(window, lookup) {
    const { x, y } = await until(lookup, `const el = ${lookup}; return shown(el) && box(el);`);
    window.click(x, y);
  }

  /** What the field shows: its lines, whether it is empty in the document, whether the placeholder shows. */
  const looks = (lookup) => inPage(`const el = ${lookup}; return { lines: lines(el), empty: el.childNodes.length === 0, placeholder: placeholderShown(el) };`);

  test("Shift+Enter in the empty composer puts a line break in; deleting it brings the placeholder back", async () => {
    const { session } = running;
    await session.navigate(`${pageOrigin}/chat/${CHAT_ID}`);
    await until("the composer", "return shown(composer())");
    const window = await programWindow(session);
    await clickOn(window, "composer()");
    await until("the composer focused", "return document.activeElement === composer()");
    const empty = { lines: 0, empty: true, placeholder: true };
    assert.deepEqual(await looks("composer()"), empty);

    window.key("shift+Return");
    await until("two lines in the composer", "return lines(composer()) === 2");
    assert.deepEqual(await looks("composer()"), { lines: 2, empty: false, placeholder: false });

    window.key("BackSpace");
    await until("the placeholder back", "return placeholderShown(composer())");
    assert.deepEqual(await looks("composer()"), empty);

    window.type("Hi");
    await until("the typed text", "return composer().innerText === 'Hi'");
    window.key("BackSpace", "BackSpace");
    await until("the placeholder back after deleting typed text", "return placeholderShown(composer()) && composer().childNodes.length === 0");
  });

  test("Enter in an emptied message editor puts a line break in, and the edit stores it", async () => {
    const { session } = running;
    const message = { id: "breakMsg01", characterId: "Bcy00000001", content: "Hello there.", reasoning: "", activeIndex: 0, alternatives: [] };
    await session.sql("INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) SELECT ?, 1, name, user_character, characters, lore, 1, ? FROM chats WHERE id = ?", [
      EDIT_CHAT_ID, JSON.stringify([message]), CHAT_ID,
    ]);
    await session.navigate(`${pageOrigin}/chat/${EDIT_CHAT_ID}`);
    const window = await programWindow(session);
    await clickOn(window, "titled('Edit Message')[0]");
    await until("the editor focused", "return shown(editor()) && document.activeElement === editor()");
    window.key("ctrl+a", "BackSpace");
    await until("the editor emptied", "return editor().childNodes.length === 0");

    window.key("Return");
    await until("two lines in the editor", "return lines(editor()) === 2");
    window.type("Next");
    window.key("ctrl+Return");
    await session.waitFor("the stored edit", async () => {
      const [{ messages }] = await session.sql("SELECT messages FROM chats WHERE id = ?", [EDIT_CHAT_ID]);
      return JSON.parse(messages)[0].content === "\nNext";
    });
  });

  test("in a lore entry, one Enter after text stores one line break, and content of line breaks only opens with them", async () => {
    const { session } = running;
    const entries = [{ id: "entryBreak1", name: "Sun", content: "" }];
    await session.sql("INSERT INTO lore (id, last_update, name, entries) VALUES (?, 1, 'Sky', ?)", [LORE_ID, JSON.stringify(entries)]);
    await session.navigate(`${pageOrigin}/lore/${LORE_ID}`);
    const window = await programWindow(session);
    await clickOn(window, "loreContent()");
    await until("the content field focused", "return document.activeElement === loreContent()");
    window.type("A blue giant.");
    window.key("Return");
    await until("the line break shown", "return loreContent().innerText.startsWith('A blue giant.\\n')");
    await clickOn(window, "titled('Save lore book changes')[0]");
    const storedContent = async () => JSON.parse((await session.sql("SELECT entries FROM lore WHERE id = ?", [LORE_ID]))[0].entries)[0].content;
    await session.waitFor("the entry saved", async () => (await storedContent()) !== "");
    assert.equal(await storedContent(), "A blue giant.\n");

    await session.sql("UPDATE lore SET entries = ? WHERE id = ?", [JSON.stringify([{ ...entries[0], content: "\n\n" }]), LORE_ID]);
    await session.navigate(`${pageOrigin}/lore/${LORE_ID}`);
    await until("the content field", "return shown(loreContent())");
    // Three lines: the two line breaks the value holds.
    assert.deepEqual(await looks("loreContent()"), { lines: 3, empty: false, placeholder: false });
  });
});
