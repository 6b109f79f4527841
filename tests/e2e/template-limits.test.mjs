import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { CHAT_LOOKUPS, chatOnModelServer, inPageHelpers } from "./fixtures.mjs";
import { pageOrigin } from "./harness.mjs";

const PRESET = "presetLimits";
const CHAT = "chatLimits01";
const CY = "Bcy00000001";
// Ends at the render limit (2 s) even on a fast machine; far past it without the checks between items.
const SLOW_TEST = "x == 0 or ".repeat(40) + "x == 0";
// Each of these held the page for a minute or more before the engine's limits reached inside filters.
const BOMBS = [
  { name: "an expression filter over a huge range", definition: "{{ (1..4000000) | find_exp: 'x', 'x == 0' }}", error: "list size limit exceeded" },
  { name: "a sum over a huge range", definition: "{{ (1..49000000) | sum }}", error: "list size limit exceeded" },
  { name: "a slow expression filter over a long range", definition: `{{ (1..400000) | find_exp: 'x', '${SLOW_TEST}' }}`, error: "template render limit exceeded" },
];
// The render limit, and room for a busy machine to load the chat and show the notice.
const SHOWN_WITHIN_MS = 2_000 + 8_000;

const dom = `${CHAT_LOOKUPS}
  const errorToasts = () => [...document.querySelectorAll(".toast .alert-error")].map((el) => el.innerText.trim());
  const sideLink = (label) => [...document.querySelectorAll("a")].find((el) => el.innerText.trim() === label && shown(el));
`;

describe("a character definition built to stall the template engine", () => {
  const running = chatOnModelServer({ chatId: CHAT, presetId: PRESET });

  for (const { name, definition, error } of BOMBS) {
    test(`${name}: the reply fails with the engine's limit text at once, and the page keeps working`, async () => {
      const { server, session } = running;
      const { inPage, until } = inPageHelpers(session, dom);
      await session.sql("UPDATE characters SET definition = ? WHERE id = ?", [definition, CY]);
      await session.navigate(`${pageOrigin}/chat/${CHAT}`);
      await until("the chat page", "return shown(composer())");

      const sent = Date.now();
      await inPage(`const el = composer();
        el.focus(); el.textContent = "Hello there";
        el.dispatchEvent(new InputEvent("input", { bubbles: true }));
        el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));`);
      const toasts = await until("the render failure notice", "const shownErrors = errorToasts(); return shownErrors.length > 0 && shownErrors");
      const took = Date.now() - sent;
      console.log(`${name}: failure shown ${took} ms after sending`);
      assert.ok(toasts.some((text) => text.includes(error)), `${JSON.stringify(toasts)} names "${error}"`);
      assert.ok(took < SHOWN_WITHIN_MS, `shown after ${took} ms`);
      assert.equal(server.completions.length, 0, "no request goes out for a prompt that did not render");

      // The page is not held by a render still running: another page opens from the side bar.
      await inPage("sideLink('Characters').click()");
      await until("the character list", `return [...document.querySelectorAll("#main a")].some((el) => el.innerText.includes("Cy"))`);
    });
  }
});
