import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { CHAT_LOOKUPS, chatOnModelServer, inPageHelpers, pressKeys } from "./fixtures.mjs";
import { pageOrigin } from "./harness.mjs";

const CHAT_ID = "chatFocus01";
const INSTRUCT_ID = "instructFocus01";

// Lookups run inside the page: what holds the keyboard focus, found the way a user sees it.
const dom = `${CHAT_LOOKUPS}
  const focused = () => document.activeElement;
  const findField = () => document.querySelector('input[placeholder="Find in chat..."]');
  const openDialog = () => document.querySelector("dialog[open]");
  // Two frames: whatever the page does once it is shown has run.
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
`;

const KEY = { escape: "\uE00C", control: "\uE009" };

describe("keyboard focus when pages and dialogs open", () => {
  const running = chatOnModelServer({ chatId: CHAT_ID, presetId: "presetFocus1" });
  const inPage = (body, ...args) => inPageHelpers(running.session, dom).inPage(body, ...args);
  const until = (description, body, ...args) => inPageHelpers(running.session, dom).until(description, body, ...args);

  const press = (...presses) => pressKeys(running.session, ...presses);

  /** Opens a card's menu and picks one of its entries. */
  const pickFromMenu = (cardSelector, entry) =>
    until(
      `${entry} in the card's menu`,
      `const card = document.querySelector(arguments[0]); if (!shown(card)) return false;
      card.querySelector('[title="More options"]').focus();
      const item = [...card.querySelectorAll("li button")].find((button) => button.innerText.trim() === arguments[1]);
      if (!shown(item)) return false; item.click(); return true;`,
      cardSelector,
      entry,
    );

  test("a role-play chat opens with the focus in its composer, and Escape in the find bar gives it back there", async () => {
    await running.session.navigate(`${pageOrigin}/chat/${CHAT_ID}`);
    await until("the composer focused", "return shown(composer()) && focused() === composer()");
    await inPage("return frames()");
    assert.equal(await inPage("return focused() === composer()"), true);

    await press([KEY.control, "f"]);
    await until("the find field focused", "return shown(findField()) && focused() === findField()");
    await press(..."harbour");
    await press(KEY.escape);
    await until("the bar closed and the composer focused", "return !shown(findField()) && focused() === composer()");
    // Typing goes on in the composer.
    await press(..."Hi");
    await until("the typed text in the composer", "return composer().innerText === 'Hi'");
  });

  test("the delete confirmation opens on its confirm button, and Escape cancels it", async () => {
    await running.session.navigate(`${pageOrigin}/chats`);
    await pickFromMenu("[data-role=chat-card]", "Delete");
    await until("the dialog on its confirm button", "return shown(openDialog()) && focused() === openDialog().querySelector('[title=\"Confirm deletion\"]')");
    await press(KEY.escape);
    await until("the dialog closed", "return openDialog() === null");
    assert.deepEqual(await running.session.sql("SELECT id FROM chats"), [{ id: CHAT_ID }]);
  });

  test("an instruct chat opens with the focus in its composer, and its list's rename dialog on the name field", async () => {
    await running.session.sql(
      "INSERT INTO instruct_chats (id, last_update, name, system_prompt, create_date, messages) VALUES (?, 1, 'Questions', 'Be helpful.', 1, '[]')",
      [INSTRUCT_ID],
    );
    await running.session.navigate(`${pageOrigin}/instruct/${INSTRUCT_ID}`);
    await until("the composer focused", "return shown(composer()) && focused() === composer()");

    await running.session.navigate(`${pageOrigin}/instruct-chats`);
    await pickFromMenu(".card", "Rename");
    await until("the name field focused", "return shown(openDialog()) && focused() === openDialog().querySelector('input') && focused().value === 'Questions'");
    await press(KEY.escape);
    await until("the dialog closed", "return openDialog() === null");
    assert.deepEqual(await running.session.sql("SELECT name FROM instruct_chats"), [{ name: "Questions" }]);
  });
});
