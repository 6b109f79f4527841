import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { CHAT_LOOKUPS, inPageHelpers, insertPreset, pageStarted } from "./fixtures.mjs";
import { launch, pageOrigin } from "./harness.mjs";
import { programWindow } from "./x-input.mjs";

// Lookups run inside the page; `arguments[0]` of each script is the selector of the page's cards.
const dom = `${CHAT_LOOKUPS}
  const cards = (selector) => [...document.querySelectorAll(selector)].filter(shown);
  const titleOf = (card) => card.querySelector("h2").innerText.trim();
  // The focused element named as a user would: its title, label or text, and the card it stands in.
  const focusName = (selector) => {
    const el = document.activeElement;
    if (el === null || el === document.body) return "the page body";
    const name = el.title || el.getAttribute("aria-label") || el.placeholder || el.innerText.trim() || el.tagName;
    const card = el.closest(selector);
    return card === null ? name : name + " of " + titleOf(card);
  };
`;

// Each list page with the selector of its cards, whether its menu offers Duplicate and Archive, and
// what takes the focus once its last card is deleted.
const LIST_PAGES = [
  { name: "presets", path: "/presets", card: ".card", duplicates: true, archives: false, whenEmpty: "Create a new preset" },
  { name: "chats", path: "/chats", card: "[data-role=chat-card]", duplicates: true, archives: true, whenEmpty: "Search chats" },
  { name: "characters", path: "/characters", card: "[data-character-card]", duplicates: false, archives: false, whenEmpty: "Search by name" },
  { name: "lorebooks", path: "/lore", card: "a.card", duplicates: true, archives: false, whenEmpty: "Import Lore" },
  { name: "instruct chats", path: "/instruct-chats", card: "a.card", duplicates: true, archives: true, whenEmpty: "Sort chats" },
  { name: "templates", path: "/templates", card: ".card", duplicates: true, archives: false, whenEmpty: "Create a new template" },
];

describe("the focus after a card menu's entry and its delete confirmation", () => {
  let session;
  const inPage = (body, ...args) => inPageHelpers(session, dom).inPage(body, ...args);
  const until = (description, body, ...args) => inPageHelpers(session, dom).until(description, body, ...args);

  before(async () => {
    session = await launch();
    await pageStarted(session);
    const sql = (query, values) => session.sql(query, values);
    for (const [id, name] of [["Aann0000001", "Ann"], ["Bcy00000001", "Cy"]]) {
      await sql("INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES (?, 1, ?, 'd', '[]', '')", [id, name]);
    }
    for (const [index, name] of ["Harbour", "Meadow"].entries()) {
      await insertPreset(session, { id: `presetFoc0${index}`, url: "http://127.0.0.1:9/v1", name });
      await sql("INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES (?, ?, ?, 'Aann0000001', ?, '[]', 1, '[]')", [
        `chatFocus0${index}`, index + 1, name, JSON.stringify(["Aann0000001", "Bcy00000001"]),
      ]);
      await sql("INSERT INTO lore (id, last_update, name, entries) VALUES (?, 1, ?, '[]')", [`loreFocus0${index}`, name]);
      await sql("INSERT INTO instruct_chats (id, last_update, name, system_prompt, create_date, messages) VALUES (?, ?, ?, '', 1, '[]')", [`instFocus0${index}`, index + 1, name]);
      await sql("INSERT INTO templates (id, last_update, name, system_prompt, template) VALUES (?, 1, ?, 'Be brief.', 'Hi')", [`templFocus${index}`, name]);
    }
  });
  after(() => session?.close());

  /** Clicks, with the real pointer, the middle of an element that the body finds once it shows, scrolled into view first. */
  async function clickOn(window, description, find, ...args) {
    const { x, y } = await until(
      description,
      `const el = (() => { ${find} })(); if (!shown(el)) return false; el.scrollIntoView({ block: "nearest" }); return middle(el);`,
      ...args,
    );
    window.click(x, y);
  }

  /** Picks an entry of the open menu of the card at this place in the list, with the real pointer. */
  const choose = (window, page, index, entry) =>
    clickOn(
      window,
      `${entry} in the menu of card ${index}`,
      "return [...(cards(arguments[0])[arguments[1]]?.querySelectorAll('li button') ?? [])].find((el) => el.innerText.trim() === arguments[2])",
      page.card,
      index,
      entry,
    );

  /** Opens the menu of the card at this place in the list and picks an entry, both with the real pointer. */
  async function pick(window, page, index, entry) {
    await clickOn(window, `the menu of card ${index}`, "return cards(arguments[0])[arguments[1]]?.querySelector('[title=\"More options\"]')", page.card, index);
    await choose(window, page, index, entry);
  }

  const titles = (page) => inPage("return cards(arguments[0]).map(titleOf)", page.card);
  /** What holds the focus once the page has done what follows the action. */
  const focusAfter = async (page) => {
    await inPage("return frames()");
    return inPage("return focusName(arguments[0])", page.card);
  };
  const menusClosed = (page) => until("the menus closed", "return !cards(arguments[0]).some((card) => [...card.querySelectorAll('.dropdown-content')].some(shown))", page.card);
  const dialogOnCancel = () => until("the dialog on Cancel", "return shown(openDialog()) && document.activeElement === openDialog().querySelector('[title=\"Cancel\"]')");

  // Every way of closing the dialog without deleting.
  const CANCELLING = [
    ["Cancel", (window) => clickOn(window, "Cancel", "return titled('Cancel')[0]")],
    ["Enter", (window) => window.key("Return")],
    ["Space", (window) => window.key("space")],
    ["Escape", (window) => window.key("Escape")],
    ["a click outside", (window) => window.click(8, 8)],
  ];

  for (const page of LIST_PAGES) {
    test(`${page.name}: the focus goes back to the card's menu button, else to the next card's, else into the page`, async () => {
      await session.navigate(`${pageOrigin}${page.path}`);
      const window = await programWindow(session);
      await until("two cards or more", "return cards(arguments[0]).length >= 2", page.card);
      const [first] = await titles(page);

      for (const [way, close] of CANCELLING) {
        await pick(window, page, 0, "Delete");
        await dialogOnCancel();
        await close(window);
        await until(`the dialog closed by ${way}`, "return openDialog() === null");
        assert.equal(await focusAfter(page), `More options of ${first}`, `after ${way}`);
        await menusClosed(page);
      }

      // The menu left shut on its focused button opens again with Enter.
      window.key("Return");
      await until("the menu open again", "return [...cards(arguments[0])[0].querySelectorAll('.dropdown-content')].some(shown)", page.card);

      if (page.duplicates) {
        const count = (await titles(page)).length;
        await choose(window, page, 0, "Duplicate");
        await until("the copy", "return cards(arguments[0]).length === arguments[1]", page.card, count + 1);
        assert.match(await focusAfter(page), new RegExp(`^More options of ${first}( \\(copy\\))?$`, "i"), "after Duplicate");
        await menusClosed(page);
      }

      if (page.archives) {
        // The archived card leaves the list: the card now in its place takes the focus.
        const shown = await titles(page);
        await pick(window, page, 1, "Archive");
        await until(`${shown[1]} archived`, "return cards(arguments[0]).length === arguments[1]", page.card, shown.length - 1);
        assert.equal(await focusAfter(page), `More options of ${shown[2]}`, `after archiving ${shown[1]} of ${shown.join(", ")}`);
        await menusClosed(page);
      }

      // Confirmed deletions: the last card first (its neighbour stands before it), then always the
      // first one (its neighbour after it) until the list is empty.
      for (let round = 0, shown = await titles(page); shown.length > 0; round++, shown = await titles(page)) {
        const index = round === 0 ? shown.length - 1 : 0;
        const neighbour = round === 0 ? shown[index - 1] : shown[1];
        await pick(window, page, index, "Delete");
        await dialogOnCancel();
        window.key("Tab", "Return");
        await until(`${shown[index]} deleted`, "return openDialog() === null && cards(arguments[0]).length === arguments[1]", page.card, shown.length - 1);
        const expected = neighbour === undefined ? page.whenEmpty : `More options of ${neighbour}`;
        assert.equal(await focusAfter(page), expected, `after deleting ${shown[index]} of ${shown.join(", ")}`);
        await menusClosed(page);
      }
    });
  }
});
