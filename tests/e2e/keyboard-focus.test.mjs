import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { CHAT_LOOKUPS, chatOnModelServer, inPageHelpers, pressKeys } from "./fixtures.mjs";
import { pageOrigin } from "./harness.mjs";
import { programWindow } from "./x-input.mjs";

const CHAT_ID = "chatFocus01";
const INSTRUCT_ID = "instructFocus01";
const PRESET_ID = "presetFocus1";
const TEMPLATE_ID = "templFocus01";
const STOP_INSTRUCT_ID = "instructStop1";

// Lookups run inside the page: what holds the keyboard focus, found the way a user sees it.
const dom = `${CHAT_LOOKUPS}
  const focused = () => document.activeElement;
  const findField = () => document.querySelector('input[placeholder="Find in chat..."]');
`;

const KEY = { escape: "\uE00C", control: "\uE009" };

describe("keyboard focus when pages and dialogs open", () => {
  const running = chatOnModelServer({ chatId: CHAT_ID, presetId: PRESET_ID });
  const inPage = (body, ...args) => inPageHelpers(running.session, dom).inPage(body, ...args);
  const until = (description, body, ...args) => inPageHelpers(running.session, dom).until(description, body, ...args);

  const press = (...presses) => pressKeys(running.session, ...presses);

  /** Opens a card's menu as a click on its button does, and picks one of its entries. */
  const pickFromMenu = (cardSelector, entry) =>
    until(
      `${entry} in the card's menu`,
      `const card = document.querySelector(arguments[0]); if (!shown(card)) return false;
      const button = card.querySelector('[title="More options"]');
      button.focus();
      button.click();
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

  test("Ctrl+F and then Escape give the focus back to the message area or the composer, caret and all, wherever it was before", async () => {
    await running.session.navigate(`${pageOrigin}/chat/${CHAT_ID}`);
    await until("the composer focused", "return shown(composer()) && focused() === composer()");
    const window = await programWindow(running.session);
    const area = "document.querySelector('[data-role=message-area]')";
    const pointAt = (selector) => inPage(`const box = ${selector}.getBoundingClientRect(); return [box.left + 20, box.top + box.height / 2];`);
    for (const [where, element] of [["message area", area], ["composer", "composer()"], ["message area", area]]) {
      window.click(...(await pointAt(element)));
      await until(`the ${where} focused`, `return focused() === ${element}`);
      window.key("ctrl+f");
      await until("the find field focused", "return shown(findField()) && focused() === findField()");
      window.type("tide");
      window.key("Escape");
      await until(`the bar closed and the ${where} focused`, `return !shown(findField()) && focused() === ${element}`);
    }
    // The caret is where it was: the composer was clicked near the start of its text.
    await inPage("composer().textContent = 'ab'; composer().dispatchEvent(new InputEvent('input', { bubbles: true }))");
    window.click(...(await pointAt("composer()")));
    window.key("Home");
    window.key("ctrl+f");
    await until("the find field focused", "return focused() === findField()");
    window.key("Escape");
    await until("the composer focused", "return focused() === composer()");
    window.type("X");
    await until("the typed text at the caret", "return composer().innerText === 'Xab'");
    await inPage("composer().textContent = ''; composer().dispatchEvent(new InputEvent('input', { bubbles: true }))");
  });

  test("after Stop, on either kind of chat page, the focus is in the composer", async () => {
    await running.session.sql(
      "INSERT INTO instruct_chats (id, last_update, name, system_prompt, create_date, messages) VALUES (?, 1, 'Stopping', '', 1, '[]')",
      [STOP_INSTRUCT_ID],
    );
    try {
      for (const [path, stop] of [[`/chat/${CHAT_ID}`, "Stop"], [`/instruct/${STOP_INSTRUCT_ID}`, "Stop generation"]]) {
        await running.session.navigate(`${pageOrigin}${path}`);
        await until("the composer focused", "return shown(composer()) && focused() === composer()");
        const window = await programWindow(running.session);
        running.server.script({ text: ["Half ", "a reply"], hang: true });
        window.type("Go on");
        window.key("Return");
        await until("the reply streaming", "return texts().at(-1) === 'Half a reply'");
        await clickTitled(window, stop);
        await until(`${stop} gone`, "return titled(arguments[0]).length === 0", stop);
        await inPage("return frames()");
        assert.equal(await inPage("return focused() === composer() ? 'composer' : focused().dataset.role ?? focused().tagName"), "composer", path);
      }
    } finally {
      // The instruct list of a later test holds only its own chat.
      await running.session.sql("DELETE FROM instruct_chats WHERE id = ?", [STOP_INSTRUCT_ID]);
    }
  });

  /** Clicks, with the real pointer, the middle of the shown element with this title. */
  async function clickTitled(window, title) {
    const { x, y } = await until(title, "const [el] = titled(arguments[0]); return shown(el) && middle(el);", title);
    window.click(x, y);
  }

  test("the delete confirmation opens on Cancel: Enter and Escape keep the chat, Tab reaches Delete", async () => {
    await running.session.navigate(`${pageOrigin}/chats`);
    const window = await programWindow(running.session);
    const onCancel = "return shown(openDialog()) && focused() === openDialog().querySelector('[title=\"Cancel\"]')";
    for (const key of ["Return", "Escape"]) {
      await pickFromMenu("[data-role=chat-card]", "Delete");
      await until("the dialog on Cancel", onCancel);
      window.key(key);
      await until(`the dialog closed by ${key}`, "return openDialog() === null");
      assert.deepEqual(await running.session.sql("SELECT id FROM chats"), [{ id: CHAT_ID }]);
    }
    await pickFromMenu("[data-role=chat-card]", "Delete");
    await until("the dialog on Cancel", onCancel);
    window.key("Tab");
    await until("Delete focused", "return focused() === openDialog().querySelector('[title=\"Confirm deletion\"]')");
    window.key("Escape");
    await until("the dialog closed", "return openDialog() === null");
    assert.deepEqual(await running.session.sql("SELECT id FROM chats"), [{ id: CHAT_ID }]);
  });

  test("the template preview opens on its close button, and Enter closes it", async () => {
    await running.session.sql("INSERT INTO templates (id, last_update, name, system_prompt, template) VALUES (?, 1, 'Plain', '', 'Hello {{ user }}')", [TEMPLATE_ID]);
    await running.session.navigate(`${pageOrigin}/template/${TEMPLATE_ID}`);
    const window = await programWindow(running.session);
    await clickTitled(window, "Preview the rendered template");
    await until("the preview on its close button", "return shown(openDialog()) && focused() === openDialog().querySelector('[title=\"Close preview\"]')");
    window.key("Return");
    await until("the preview closed", "return openDialog() === null");
  });

  test("the model drop-down gives the focus back to its button after a pick with Enter and after Escape; Tab and Shift+Tab go on to the fields beside it", async () => {
    await running.session.navigate(`${pageOrigin}/preset/${PRESET_ID}`);
    const window = await programWindow(running.session);
    const button = "titled('Select generation model')[0]";
    await until("the models listed", `return ${button}?.innerText.trim() === "Test Model"`);
    const searchField = "document.querySelector('input[placeholder=\"Search\"]')";
    for (const [keys, expected] of [
      [["Down", "Return"], button],
      [["Escape"], button],
      [["Tab"], "titled('Test connection to the generation server')[0]"],
      [["shift+Tab"], "titled('Show API key')[0]"],
    ]) {
      await clickTitled(window, "Select generation model");
      await until("the search field focused", `return shown(${searchField}) && focused() === ${searchField}`);
      // Marked, so that the wait below ends once this field is gone, whether or not another list opened.
      await inPage(`${searchField}.dataset.before = ""`);
      window.key(...keys);
      await until(`the search field gone after ${keys.join("+")}`, "return document.querySelector('[data-before]') === null");
      // The list stays closed: the focus that went back to the button, or past it, opened nothing again.
      await inPage("return frames()");
      assert.equal(await inPage(`return ${searchField} === null && focused() === ${expected}`), true, keys.join(" "));
    }
    // The pick with Enter took the second model.
    assert.equal(await inPage(`return ${button}.innerText.trim()`), "other-model");
  });

  test("an instruct chat opens with the focus in its composer and its System Prompt dialog in the text area; its list's rename dialog on the name field", async () => {
    await running.session.sql(
      "INSERT INTO instruct_chats (id, last_update, name, system_prompt, create_date, messages) VALUES (?, 1, 'Questions', 'Be helpful.', 1, '[]')",
      [INSTRUCT_ID],
    );
    await running.session.navigate(`${pageOrigin}/instruct/${INSTRUCT_ID}`);
    await until("the composer focused", "return shown(composer()) && focused() === composer()");
    // Its System Prompt dialog opens in its text area: typing goes there.
    const window = await programWindow(running.session);
    await clickTitled(window, "Edit system prompt");
    const field = "openDialog()?.querySelector('[data-role=system-prompt]')";
    await until("the text area focused", `return shown(openDialog()) && focused() === ${field}`);
    window.key("End");
    window.type(" Be brief.");
    await until("the typed text in the text area", `return ${field}.value === "Be helpful. Be brief."`);
    window.key("Escape");
    await until("the dialog closed", "return openDialog() === null");

    await running.session.navigate(`${pageOrigin}/instruct-chats`);
    await pickFromMenu(".card", "Rename");
    await until("the name field focused", "return shown(openDialog()) && focused() === openDialog().querySelector('input') && focused().value === 'Questions'");
    await press(KEY.escape);
    await until("the dialog closed", "return openDialog() === null");
    assert.deepEqual(await running.session.sql("SELECT name FROM instruct_chats"), [{ name: "Questions" }]);
  });
});
