import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { CHAT_LOOKUPS, chatOnModelServer, inPageHelpers } from "./fixtures.mjs";
import { pageOrigin } from "./harness.mjs";

const PRESET = "presetFormat";
const CHAT = "chatFormat01";
// Emphasis markers the parser keeps pairing up: its time grows with the square of the length.
const BOMB = "_a*".repeat(20_000);
// Quick to parse, but one element per two characters: far too many for the page to lay out at once.
const QUOTES = '"'.repeat(16_000);

const dom = `${CHAT_LOOKUPS}
  const bodies = () => [...document.querySelectorAll("[data-message-id] .messageText")];
  const plainBodies = () => bodies().filter((el) => el.querySelector(':scope > p.whitespace-pre-line') !== null);
`;
const SEND = `const el = composer(); if (!shown(el)) return false;
  el.focus(); el.textContent = arguments[0];
  el.dispatchEvent(new InputEvent("input", { bubbles: true }));
  el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  return true;`;

describe("message formatting within a time budget", () => {
  const running = chatOnModelServer({ chatId: CHAT, presetId: PRESET });

  test("a reply the parser would take minutes over shows as written, and the chat still formats and responds", async () => {
    const { server, session } = running;
    const { inPage, until } = inPageHelpers(session, dom);
    await session.navigate(`${pageOrigin}/chat/${CHAT}`);
    await until("the chat page", "return shown(composer())");
    server.script({ text: [BOMB.slice(0, 30_000), BOMB.slice(30_000)] });
    await until("the message sent", SEND, "Say something *odd*");
    await until("the reply shown as written", "return plainBodies().some((el) => el.innerText.trim() === arguments[0])", BOMB);
    assert.equal(await inPage("return bodies()[0].querySelector('em')?.innerText ?? null"), "odd");

    // Opening the chat again shows both at once: the formatted message, and the reply as written.
    await session.navigate(`${pageOrigin}/chat/${CHAT}`);
    const opened = Date.now();
    await until("the chat shown again", `return bodies().length === 2 && bodies()[0].querySelector('em') !== null
      && plainBodies().length === 1 && plainBodies()[0].innerText.trim() === arguments[0]`, BOMB);
    console.log(`chat with a ${BOMB.length}-character emphasis run shown in ${Date.now() - opened} ms`);
    assert.equal(await inPage("return plainBodies()[0].querySelector(':scope > p').children.length"), 0);
  });

  test("a long run of quote marks shows as written rather than holding up the page", async () => {
    const { server, session } = running;
    const { until } = inPageHelpers(session, dom);
    await session.navigate(`${pageOrigin}/chat/${CHAT}`);
    await until("the chat page", "return shown(composer())");
    server.script({ text: [QUOTES.slice(0, 8_000), QUOTES.slice(8_000)] });
    await until("the message sent", SEND, "Quote me");
    await until("the reply shown as written", "return plainBodies().some((el) => el.innerText.trim() === arguments[0])", QUOTES);

    await session.navigate(`${pageOrigin}/chat/${CHAT}`);
    const opened = Date.now();
    await until("the chat shown again", "return shown(composer()) && plainBodies().some((el) => el.innerText.trim() === arguments[0])", QUOTES);
    console.log(`chat with a ${QUOTES.length}-character run of quote marks shown in ${Date.now() - opened} ms`);
  });
});
