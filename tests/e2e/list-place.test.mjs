import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { inPageHelpers } from "./fixtures.mjs";
import { launch, pageOrigin } from "./harness.mjs";

const ANN = "Aann0000001";
const CY = "Bcy00000001";
const COUNT = 150;

// Lookups run inside the page: the cards of the list `list` ({ card, title } selectors) as the reader
// sees them in the scrolling page.
const dom = `
  const shown = (el) => el !== undefined && el !== null && el.getClientRects().length > 0;
  const main = () => document.getElementById("main");
  const cards = (list) => [...document.querySelectorAll(list.card)].filter(shown);
  const title = (list, el) => el.querySelector(list.title).textContent.trim();
  const card = (list, name) => cards(list).find((el) => title(list, el) === name);
  /** The first card in view, partly shown or whole. */
  const topCard = (list) => cards(list).find((el) => el.getBoundingClientRect().bottom > main().getBoundingClientRect().top);
  /** Where the card stands in the scrolling view, from its top. */
  const place = (list, name) => Math.round(card(list, name).getBoundingClientRect().top - main().getBoundingClientRect().top);
  // Two frames: what a change lays out and scrolls has run.
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
`;

const numbered = (prefix, index) => `${prefix} ${String(index).padStart(3, "0")}`;

// Each change is picked from the card menu of a card counted from the top card in view, before it or after it.
const lists = [
  {
    name: "the chat list",
    path: "/chats",
    list: { card: "[data-role=chat-card]", title: ".card-title" },
    changes: [
      { step: -2, entry: "Archive", left: 0 },
      { step: 2, entry: "Duplicate", left: 2 },
      { step: 1, entry: "Delete", left: 0 },
    ],
  },
  {
    name: "the character list",
    path: "/characters",
    list: { card: "[data-character-card]", title: "h2" },
    changes: [{ step: -2, entry: "Delete", left: 0 }],
  },
];

describe("a long list keeps the reader's place", () => {
  let session;
  const inPage = (body, ...args) => inPageHelpers(session, dom).inPage(body, ...args);
  const until = (description, body, ...args) => inPageHelpers(session, dom).until(description, body, ...args);

  before(async () => {
    session = await launch();
    await session.waitFor("the database", () => session.sql("SELECT count(*) AS n FROM characters").then(() => true));
    // Newest first: number 149 heads each list, number 000 ends it.
    const characters = [
      [ANN, 1, "Ann"],
      [CY, 1, "Cy"],
      ...Array.from({ length: COUNT }, (_, index) => [`charPlace${String(index).padStart(3, "0")}`, 1000 + index, numbered("Extra", index)]),
    ];
    await session.sql(
      `INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES ${characters.map(() => "(?, ?, ?, '', '[]', '')").join(", ")}`,
      characters.flat(),
    );
    const chats = Array.from({ length: COUNT }, (_, index) => [`chatPlace${String(index).padStart(3, "0")}`, 1000 + index, numbered("Chat", index)]);
    await session.sql(
      `INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES ${chats.map(() => "(?, ?, ?, ?, ?, '[]', 1, '[]')").join(", ")}`,
      chats.flatMap(([id, lastUpdate, name]) => [id, lastUpdate, name, ANN, JSON.stringify([ANN, CY])]),
    );
  });
  after(() => session?.close());

  /** Opens a card's menu and picks one of its entries, leaving the view where it is; confirms a deletion. */
  async function pick(list, name, entry) {
    await until(
      `${entry} on ${name}`,
      `const el = card(arguments[0], arguments[1]); if (!el) return false;
      el.querySelector('[title="More options"]').focus({ preventScroll: true });
      const item = [...el.querySelectorAll("li > *")].find((node) => node.textContent.trim() === arguments[2]);
      if (!shown(item)) return false; item.click(); return true;`,
      list,
      name,
      entry,
    );
    if (entry === "Delete") {
      await until("the confirmation", "const button = document.querySelector('dialog[open] [title=\"Confirm deletion\"]'); button?.click(); return button !== null;");
    }
  }

  for (const { name, path, list, changes } of lists) {
    test(`${name}: changes far down leave the same cards drawn and the top card in its place`, async () => {
      await session.navigate(`${pageOrigin}${path}`);
      await until("the first part of the list", "return cards(arguments[0]).length === 40", list);
      // Far down: the reader has scrolled until more than the first part is drawn, then back up a little.
      await until("a later part drawn", "main().scrollTop = main().scrollHeight; return cards(arguments[0]).length >= 80", list);
      const drawn = await inPage("return cards(arguments[0]).length", list);
      await inPage("cards(arguments[0])[60].scrollIntoView({ block: 'center' }); return frames()", list);

      for (const { step, entry, left } of changes) {
        const [top, topPlace, target] = await inPage(
          "const first = topCard(arguments[0]); const all = cards(arguments[0]); return [title(arguments[0], first), place(arguments[0], title(arguments[0], first)), title(arguments[0], all[all.indexOf(first) + arguments[1]])]",
          list,
          step,
        );
        await pick(list, target, entry);
        await until(`${entry} of ${target} done`, "return cards(arguments[0]).filter((el) => title(arguments[0], el) === arguments[1]).length === arguments[2]", list, target, left);
        await inPage("return frames()");
        assert.deepEqual(
          await inPage("return [cards(arguments[0]).length, card(arguments[0], arguments[1]) === undefined ? null : place(arguments[0], arguments[1])]", list, top),
          [drawn, topPlace],
          `after ${entry} of ${target}`,
        );
        assert.ok((await inPage("return main().scrollTop")) > 1000);
      }
    });
  }
});
