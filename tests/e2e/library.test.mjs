import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { inPageHelpers } from "./fixtures.mjs";
import { launch, makeProfile, pageOrigin } from "./harness.mjs";

// DOM lookups run inside the page: elements are found the way a user finds them, by text, label or title.
const dom = `
  const shown = (el) => el !== undefined && el !== null && el.getClientRects().length > 0;
  const byText = (root, selector, text) =>
    [...root.querySelectorAll(selector)].find((el) => el.textContent.trim() === text && shown(el));
  const byTitle = (root, title) => [...root.querySelectorAll("[title]")].find((el) => el.title === title && shown(el));
  const setValue = (el, value) => {
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const setText = (el, value) => {
    el.textContent = value;
    el.dispatchEvent(new InputEvent("input", { bubbles: true }));
  };
  const entries = () => [...document.querySelectorAll(".lore-entry")];
  const card = (name) => [...document.querySelectorAll(".card")].find((el) => el.querySelector("h2")?.textContent.trim() === name);
`;

function pageActions(session) {
  const { inPage, until } = inPageHelpers(session, dom);
  return {
    inPage,
    until,
    path: () => inPage("return location.pathname"),
    bodyText: () => inPage("return document.body.innerText"),
    waitForText: (text) => until(`the text ${JSON.stringify(text)}`, "return document.body.innerText.includes(arguments[0])", text),
    click: (selector, text) =>
      until(`${selector} ${JSON.stringify(text)}`, "const el = byText(document, arguments[0], arguments[1]); el?.click(); return el !== undefined;", selector, text),
    clickTitle: (title, root = "document") =>
      until(`the button ${JSON.stringify(title)}`, `const el = byTitle(${root}, arguments[0]); if (!el || el.disabled) return false; el.click(); return true;`, title),
    /** Opens a card's menu and picks one of its entries. */
    menuEntry: (name, entry) =>
      until(
        `${entry} of ${name}`,
        `const found = card(arguments[0]);
        const button = found && byTitle(found, "More options");
        if (!button) return false;
        button.focus();
        button.click();
        const item = byText(found, "button", arguments[1]);
        item?.click();
        return item !== undefined;`,
        name,
        entry,
      ),
    confirmDelete: (title) =>
      until(
        `the confirmation ${title}`,
        `const dialog = document.querySelector("dialog[open]");
        if (!dialog?.textContent.includes(arguments[0])) return false;
        byText(dialog, "button", "Delete").click();
        return true;`,
        title,
      ),
    cardTexts: () => inPage("return [...document.querySelectorAll('.card')].map((el) => el.innerText.replace(/\\s+/g, ' ').trim())"),
  };
}

describe("lorebooks", () => {
  let session;
  let page;
  const profile = makeProfile();
  const packagePath = join(profile.root, "exported.rpkg");

  before(async () => {
    // Both dialogs answer with one path: the export writes the package there, the import reads it back.
    session = await launch({ profile, env: { CALVORA_TEST_DIALOG_ANSWER: packagePath } });
    page = pageActions(session);
  });
  after(() => session?.close());

  const storedEntries = async () => JSON.parse((await session.sql("SELECT entries FROM lore"))[0].entries);

  test("a lorebook is created, reordered, exported, deleted and imported again through the pages", async () => {
    await session.navigate(`${pageOrigin}/lore`);
    await page.waitForText("No lorebooks");
    await page.click("a", "+ Create Lore");
    await page.waitForText("Lorebook Name");
    assert.equal(await page.path(), "/create-lore");

    await page.clickTitle("Add a new lore entry");
    await page.clickTitle("Add a new lore entry");
    await page.until(
      "three filled entries",
      `if (entries().length !== 3) return false;
      setValue(document.getElementById("lore-name"), "World Lore");
      const names = ["Sky", "Sea", "Sun"];
      entries().forEach((entry, i) => {
        setValue(entry.querySelector("input"), names[i]);
        setText(entry.querySelector("[contenteditable]"), names[i] + " text\\nfor {{ char }}");
      });
      return true;`,
    );
    await page.clickTitle("Create lore book");
    await page.waitForText("Lore created");
    await session.waitFor("the list", async () => (await page.cardTexts()).includes("World Lore Entries: 3"));
    const created = await storedEntries();
    assert.deepEqual(
      created.map((entry) => [entry.name, entry.content]),
      [
        ["Sky", "Sky text\nfor {{ char }}"],
        ["Sea", "Sea text\nfor {{ char }}"],
        ["Sun", "Sun text\nfor {{ char }}"],
      ],
    );

    await page.until("the card", "const found = card('World Lore'); found?.click(); return found !== undefined;");
    await session.waitFor("the editor", async () => (await page.path()).startsWith("/lore/"));
    await page.waitForText("Entry Content");
    const moveStates = () =>
      page.inPage(`return entries().map((entry) => ["Move entry up", "Move entry down"].map((title) => entry.querySelector('[title="' + title + '"]').disabled))`);
    assert.deepEqual(await moveStates(), [
      [true, false],
      [false, false],
      [false, true],
    ]);
    await page.clickTitle("Move entry up", "entries()[2]");
    await session.waitFor("the new order", async () =>
      (await page.inPage("return entries().map((entry) => entry.querySelector('input').value).join()")) === "Sky,Sun,Sea",
    );
    await session.screenshot("lore-editor");
    await page.clickTitle("Save lore book changes");
    await page.waitForText("Lore updated");
    await session.waitFor("the list", async () => (await page.path()) === "/lore");
    const reordered = await storedEntries();
    assert.deepEqual(reordered.map((entry) => entry.id), [created[0].id, created[2].id, created[1].id]);

    await page.menuEntry("World Lore", "Export");
    await page.waitForText("Lorebook exported");
    assert.ok(existsSync(packagePath));
    assert.equal(readFileSync(packagePath).subarray(0, 2).toString(), "PK");

    await page.menuEntry("World Lore", "Delete");
    await page.confirmDelete("Delete Lorebook");
    await page.waitForText("No lorebooks");

    await page.click("button", "Import Lore");
    await page.waitForText("Imported 1 lorebook(s)");
    await session.waitFor("the imported card", async () => (await page.cardTexts()).includes("World Lore Entries: 3"));
    assert.deepEqual(await storedEntries(), reordered);
    await session.screenshot("lore-list");

    // The same package again: the database refuses the identifier it already holds, in its own words.
    await page.click("button", "Import Lore");
    await page.waitForText("error returned from database: (code: 1555) UNIQUE constraint failed: lore.id");
    assert.equal((await session.sql("SELECT count(*) AS n FROM lore"))[0].n, 1);
  });
});

describe("prompt templates", () => {
  let session;
  let page;

  before(async () => {
    session = await launch();
    page = pageActions(session);
  });
  after(() => session?.close());

  const activeTemplate = () => page.inPage("return JSON.parse(localStorage.getItem('settings') ?? '{}').template ?? null");
  const activeCards = () =>
    page.inPage("return [...document.querySelectorAll('.card')].filter((el) => byText(el, 'span', 'Active')).map((el) => el.querySelector('h2').textContent.trim())");

  test("a template is created, previewed, activated and deleted through the pages", async () => {
    await session.navigate(`${pageOrigin}/templates`);
    await page.waitForText("Warning: No active template. Please select a template to use for generation.");
    await page.click("a", "+ Create Template");
    await page.waitForText("Template Name");
    assert.equal(await page.path(), "/create-template");

    await page.until(
      "the filled form",
      `const fields = document.querySelectorAll("[contenteditable]");
      if (fields.length !== 2) return false;
      setValue(document.getElementById("template-name"), "Story");
      setText(fields[0], "You write stories.");
      setText(fields[1], arguments[0]);
      return true;`,
      ["{{ characters }}", "{% if lore %}", "Use the following background information as lore.", "{{ lore }}{% endif %}", "{% if instruction %}", "{{ instruction }}{% endif %}", "", "Chat Log:", "{{ chat }}<b>{{ user }}</b>"].join("\n"),
    );
    await page.clickTitle("Preview the rendered template");
    await page.until("the preview", "return document.querySelector('dialog[open] pre') !== null");
    assert.equal(
      await page.inPage("return document.querySelector('dialog[open] pre').textContent"),
      [
        "Alice: A character named Alice.",
        "Bob: A character named Bob.",
        "",
        "Use the following background information as lore.",
        "Example Lorebook",
        "Example Entry",
        "This would be the text for a lore entry.",
        "",
        "",
        "Alice and Bob have a friendly conversation about their day.",
        "",
        "Chat Log:",
        "Alice: Hi Bob! How was your day?",
        "Bob: Hey Alice! It was good, thanks for asking. How about yours?",
        "<b></b>",
      ].join("\n"),
    );
    assert.equal(await page.inPage("return document.querySelector('dialog[open] b')"), null);
    await session.screenshot("template-preview");
    await page.clickTitle("Close preview");
    await page.until("the preview to close", "return document.querySelector('dialog[open]') === null");

    await page.clickTitle("Save template");
    await page.waitForText("Template saved");
    await session.waitFor("the list", async () => (await page.path()) === "/templates");
    await page.waitForText("Story");
    assert.deepEqual(await activeCards(), []);

    await page.until("the card", "const found = card('Story'); found?.click(); return found !== undefined;");
    await session.waitFor("the active card", async () => (await activeCards()).includes("Story"));
    const [{ id }] = await session.sql("SELECT id FROM templates");
    assert.equal(await activeTemplate(), id);
    assert.ok(!(await page.bodyText()).includes("Warning: No active template"));
    await session.screenshot("template-list");

    await page.menuEntry("Story", "Delete");
    await page.confirmDelete("Delete Template");
    await page.waitForText("Template deleted");
    await page.waitForText("Warning: No active template. Please select a template to use for generation.");
    assert.equal(await activeTemplate(), null);
    assert.deepEqual(await session.sql("SELECT id FROM templates"), []);
  });
});
