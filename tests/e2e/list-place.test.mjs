import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { inPageHelpers } from "./fixtures.mjs";
import { launch, pageOrigin } from "./harness.mjs";

const ANN = "Aann0000001";
const CY = "Bcy00000001";
const CHATS = 150;

// Lookups run inside the page: the chat cards as the reader sees them in the scrolling page.
const dom = `
  const shown = (el) => el !== undefined && el !== null && el.getClientRects().length > 0;
  const main = () => document.getElementById("main");
  const cards = () => [...document.querySelectorAll("[data-role=chat-card]")].filter(shown);
  const title = (el) => el.querySelector(".card-title").innerText.trim();
  const card = (name) => cards().find((el) => title(el) === name);
  const toasts = () => [...document.querySelectorAll(".toast .alert")].map((el) => el.innerText.trim());
  /** The first card in view, partly shown or whole. */
  const topCard = () => cards().find((el) => el.getBoundingClientRect().bottom > main().getBoundingClientRect().top);
  /** Where the card stands in the scrolling view, from its top. */
  const place = (name) => Math.round(card(name).getBoundingClientRect().top - main().getBoundingClientRect().top);
  // Two frames: what a change lays out and scrolls has run.
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
`;

const chatName = (index) => `Chat ${String(index).padStart(3, "0")}`;

describe("a long chat list keeps the reader's place", () => {
  let session;
  const inPage = (body, ...args) => inPageHelpers(session, dom).inPage(body, ...args);
  const until = (description, body, ...args) => inPageHelpers(session, dom).until(description, body, ...args);

  before(async () => {
    session = await launch();
    await session.waitFor("the database", () => session.sql("SELECT count(*) AS n FROM characters").then(() => true));
    for (const [id, name] of [[ANN, "Ann"], [CY, "Cy"]]) {
      await session.sql("INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES (?, 1, ?, '', '[]', '')", [id, name]);
    }
    // Newest first: Chat 149 heads the list, Chat 000 ends it.
    const rows = Array.from({ length: CHATS }, (_, index) => [`chatPlace${String(index).padStart(3, "0")}`, 1000 + index, chatName(index)]);
    await session.sql(
      `INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES ${rows.map(() => "(?, ?, ?, ?, ?, '[]', 1, '[]')").join(", ")}`,
      rows.flatMap(([id, lastUpdate, name]) => [id, lastUpdate, name, ANN, JSON.stringify([ANN, CY])]),
    );
  });
  after(() => session?.close());

  /** Opens a card's menu and picks one of its entries, leaving the view where it is. */
  const pick = (name, entry) =>
    until(
      `${entry} on ${name}`,
      `const el = card(arguments[0]); if (!el) return false;
      el.querySelector('[title="More options"]').focus({ preventScroll: true });
      const item = [...el.querySelectorAll("li > *")].find((node) => node.innerText.trim() === arguments[1]);
      if (!shown(item)) return false; item.click(); return true;`,
      name,
      entry,
    );

  test("archiving above the view, duplicating and deleting in it leave the same cards drawn and the top card in its place", async () => {
    await session.navigate(`${pageOrigin}/chats`);
    await until("the first part of the list", "return cards().length === 40");
    // Far down: the reader has scrolled until more than the first part is drawn, then back up a little.
    await until("a later part drawn", "main().scrollTop = main().scrollHeight; return cards().length >= 80");
    const drawn = await inPage("return cards().length");
    await inPage("card(arguments[0]).scrollIntoView({ block: 'center' }); return frames()", chatName(CHATS - 61));

    // Each change is picked from the card menu of a card counted from the top card: before it or after it.
    for (const [step, entry, toast] of [
      [-2, "Archive", "Chat archived"],
      [2, "Duplicate", "Chat duplicated"],
      [1, "Delete", "Chat deleted"],
    ]) {
      const [top, topPlace, target] = await inPage(
        "const first = topCard(); return [title(first), place(title(first)), title(cards()[cards().indexOf(first) + arguments[0]])]",
        step,
      );
      await pick(target, entry);
      if (entry === "Delete") await until("the confirmation", "const button = document.querySelector('dialog[open] [title=\"Confirm deletion\"]'); button?.click(); return button !== null;");
      await until(`the toast ${toast}`, "return toasts().includes(arguments[0])", toast);
      await inPage("return frames()");
      assert.deepEqual(await inPage("return [cards().length, card(arguments[0]) === undefined ? null : place(arguments[0])]", top), [drawn, topPlace], `after ${entry} of ${target}`);
      assert.ok((await inPage("return main().scrollTop")) > 1000);
    }
  });
});
