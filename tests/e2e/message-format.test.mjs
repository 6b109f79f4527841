import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { CHAT_LOOKUPS, chatOnModelServer, inPageHelpers } from "./fixtures.mjs";
import { pageOrigin } from "./harness.mjs";
import { programWindow } from "./x-input.mjs";

const PRESET = "presetFormat";
const CHAT = "chatFormat01";
// Emphasis markers the parser keeps pairing up: its time grows with the square of the length.
const BOMB = "_a*".repeat(20_000);
// Quick to parse, but one element per two characters: far too many for the page to lay out at once.
const QUOTES = '"'.repeat(16_000);
// Valid HTML that leaves out the list items' end tags, as HTML allows: 110 items, one level deep.
const OPEN_ITEMS = `<ul>\n${Array.from({ length: 110 }, (_, index) => `<li>item ${index}\n`).join("")}</ul>`;
// One letter carrying 20,000 combining marks: one grapheme cluster.
const MARKED_LETTER = `a${"\u0301".repeat(20_000)}`;
const MARKS_CHAT = "chatMarks001";
// Runs of spaces and tabs in a text shown as written: its elements nest far past what is formatted.
const SPACED = `Name:\tAnn\t\tage 30\n    four spaces in\nTwo  spaces,  three   and a tab\there.  \n\n\tTab first\n${"<div>".repeat(120)}end`;

const dom = `${CHAT_LOOKUPS}
  const bodies = () => [...document.querySelectorAll("[data-message-id] .messageText")];
  const bodyOf = (id) => document.querySelector('[data-message-id="' + id + '"] .messageText');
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

  test("HTML that leaves out end tags as HTML allows is formatted as the browser nests it", async () => {
    const { server, session } = running;
    const { until } = inPageHelpers(session, dom);
    await session.navigate(`${pageOrigin}/chat/${CHAT}`);
    await until("the chat page", "return shown(composer())");
    server.script({ text: [OPEN_ITEMS] });
    await until("the message sent", SEND, "List them");
    await until(
      "the reply formatted as one list of 110 items",
      `const last = bodies().at(-1);
      const list = last?.querySelector(":scope > ul");
      return list !== null && list !== undefined && list.children.length === 110
        && [...list.children].every((item, index) => item.localName === "li" && item.textContent.trim() === "item " + index)
        && last.querySelector("p.whitespace-pre-line") === null`,
    );
  });

  test("a chat whose last message is one letter with 20,000 marks opens from the chat list without holding the page", async () => {
    const { session } = running;
    const { inPage, until } = inPageHelpers(session, dom);
    const message = (id, characterId, content) => ({ id, characterId, content, reasoning: "", activeIndex: 0, alternatives: [] });
    await session.sql(
      "INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES (?, 2, 'Accents', 'Aann0000001', ?, '[]', 1, ?)",
      [MARKS_CHAT, JSON.stringify(["Aann0000001", "Bcy00000001"]), JSON.stringify([message("marks0", "Aann0000001", "Show me the accent."), message("marks1", "Bcy00000001", MARKED_LETTER)])],
    );
    const window = await programWindow(session);
    const clickCard = async (chatId) => {
      const box = await session.waitFor(`the card of ${chatId}`, () =>
        inPage(
          `const card = document.querySelector('[data-role=chat-card][href$="/chat/' + arguments[0] + '"]');
          if (!shown(card)) return null;
          const title = card.querySelector("h2").getBoundingClientRect();
          return { x: title.left + 20, y: title.top + title.height / 2 };`,
          chatId,
        ),
      );
      window.click(box.x, box.y);
    };
    // Another chat first, opened and left as a user would, so that the chat page's own code is in.
    await session.navigate(`${pageOrigin}/chats`);
    await clickCard(CHAT);
    await until("the other chat", "return location.pathname.endsWith(arguments[0]) && shown(composer())", CHAT);
    await session.execute("history.back()");
    // The longest gap between turns of a zero-delay timer, from before the click on.
    await until(
      "the chat list, watched for holds",
      `if (!location.pathname.endsWith("/chats") || document.querySelector("[data-role=chat-card]") === null) return false;
      const watch = { longest: 0, last: performance.now() };
      const beat = () => {
        const now = performance.now();
        watch.longest = Math.max(watch.longest, now - watch.last);
        watch.last = now;
        setTimeout(beat, 0);
      };
      setTimeout(beat, 0);
      window.holdWatch = watch;
      return true;`,
    );
    await delay(300);
    await inPage("window.holdWatch.longest = 0; window.holdWatch.last = performance.now();");
    await clickCard(MARKS_CHAT);
    await until(
      "the letter and all its marks shown, as stored",
      `const body = bodyOf("marks1");
      return body !== null && body.textContent.trim() === arguments[0] && document.querySelector("[data-message-id][style*=min-height]") === null`,
      MARKED_LETTER,
    );
    await delay(1000);
    const longest = await inPage("return window.holdWatch.longest");
    console.log(`longest hold opening the chat of a letter with 20,000 marks: ${longest.toFixed(0)} ms`);
    assert.ok(longest < 200, `the page was held for ${longest.toFixed(0)} ms`);
  });

  test("a message shown as written is copied as written, its runs of spaces and tabs included", async () => {
    const { server, session } = running;
    const { inPage, until } = inPageHelpers(session, dom);
    await session.navigate(`${pageOrigin}/chat/${CHAT}`);
    await until("the chat page", "return shown(composer())");
    server.script({ text: [SPACED] });
    await until("the message sent", SEND, "Show the table");
    await until("the reply shown as written", "const last = bodies().at(-1); return plainBodies().includes(last) && last.textContent.endsWith('end')");
    const window = await programWindow(session);
    // From the left edge of its first character to the right edge of its last, with the mouse.
    // Measured again until it stands still: messages drawn above may still push it down.
    const measure = (center) => inPage(`const paragraph = bodies().at(-1).querySelector("p");
      if (arguments[0]) paragraph.scrollIntoView({ block: "center" });
      const walker = document.createTreeWalker(paragraph, NodeFilter.SHOW_TEXT);
      const parts = [];
      for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) if (node.data !== "") parts.push(node);
      const boxOf = (node, offset) => {
        const range = document.createRange();
        range.setStart(node, offset);
        range.setEnd(node, offset + 1);
        return range.getBoundingClientRect();
      };
      const first = boxOf(parts[0], 0);
      const last = boxOf(parts.at(-1), parts.at(-1).data.length - 1);
      return { from: { x: first.left + 1, y: first.top + first.height / 2 }, to: { x: last.right - 1, y: last.top + last.height / 2 } };`, center);
    let ends = await measure(true);
    for (let tries = 0; tries < 20; tries += 1) {
      await delay(150);
      const again = await measure(false);
      if (JSON.stringify(again) === JSON.stringify(ends)) break;
      ends = again;
    }
    window.drag(ends.from.x, ends.from.y, ends.to.x, ends.to.y);
    window.key("ctrl+c");
    let copied = "";
    for (let tries = 0; tries < 50 && copied !== SPACED; tries += 1) {
      await delay(100);
      try {
        copied = execFileSync("xclip", ["-selection", "clipboard", "-o"], { encoding: "utf8", timeout: 5000 });
      } catch {
        // Nothing copied yet.
      }
    }
    assert.equal(JSON.stringify(copied), JSON.stringify(SPACED));
  });
});
