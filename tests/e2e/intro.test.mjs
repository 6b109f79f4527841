import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startModelServer } from "../servers/model-server.mjs";
import { chooseChatCharacters, inPageHelpers } from "./fixtures.mjs";
import { launch, pageOrigin } from "./harness.mjs";

// DOM lookups run inside the page: elements are found the way a user finds them, by text or label.
const dom = `
  const shown = (el) => el !== undefined && el !== null && el.getClientRects().length > 0;
  const byText = (selector, text) => [...document.querySelectorAll(selector)].find((el) => el.textContent.trim().startsWith(text) && shown(el));
  const field = (label) => {
    const found = [...document.querySelectorAll("label")].find((el) => el.textContent.trim().startsWith(label));
    return found ? document.getElementById(found.htmlFor) : null;
  };
  const setValue = (el, value) => {
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const checklist = () => [...document.querySelectorAll("[data-test=setup-status] li")].map((el) => el.dataset.ready + " " + el.innerText.replace(/\\s+/g, " ").trim());
  const badge = () => document.querySelector("[data-test=setup-status] .badge")?.textContent.trim();
`;

function pageActions(session) {
  const { inPage, until } = inPageHelpers(session, dom);
  return {
    inPage,
    until,
    path: () => inPage("return location.pathname"),
    waitForPath: (path) => until(`the route ${path}`, "return location.pathname === arguments[0]", path),
    waitForBadge: (text) => until(`the badge ${text}`, "return badge() === arguments[0]", text),
    click: (selector, text) =>
      until(`${selector} ${JSON.stringify(text)}`, "const el = byText(arguments[0], arguments[1]); if (!el || el.disabled) return false; el.click(); return true;", selector, text),
    clickTitle: (title) =>
      until(`the button ${title}`, "const el = [...document.querySelectorAll('[title]')].find((e) => e.title === arguments[0] && shown(e)); if (!el || el.disabled) return false; el.click(); return true;", title),
    type: (label, value) =>
      until(`the field ${label}`, "const el = field(arguments[0]); if (!shown(el)) return false; setValue(el, arguments[1]); el.dispatchEvent(new FocusEvent('blur')); return true;", label, value),
  };
}

describe("getting-started and about pages", () => {
  let server;
  let session;
  let page;

  before(async () => {
    server = await startModelServer();
    session = await launch();
    page = pageActions(session);
  });
  after(async () => {
    await session?.close();
    await server?.close();
  });

  test("a fresh profile is led from the getting-started page through a preset and a character to its first chat", async () => {
    await page.waitForPath("/intro");
    await page.waitForBadge("Needs setup");
    assert.deepEqual(await page.inPage("return checklist()"), [
      "false Generation connection Choose a provider and model",
      "false Story content Add a character or start an instruct chat",
      "false Chats 0 roleplay, 0 instruct",
    ]);
    assert.equal(await page.inPage("return byText('[data-step]', 'Create roleplay chat').tagName"), "DIV");

    await page.click("a", "Connect a model");
    await page.waitForPath("/presets");
    await session.navigate(`${pageOrigin}/create-preset`);
    await page.type("Preset Name", "Local server");
    await page.type("Generation Server URL", `${server.url}/v1`);
    await page.until(
      "the model list",
      `document.querySelector('button[title="Select generation model"]')?.click();
      const entry = byText("li", "Test Model");
      entry?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
      return entry !== undefined;`,
    );
    await page.click("button", "Save");
    await page.waitForPath("/presets");
    await page.until("the new preset's card", "const card = [...document.querySelectorAll('.card')].find((el) => el.innerText.includes('Local server')); card?.click(); return card !== undefined;");
    await page.until("the preset to be active", "return JSON.parse(localStorage.getItem('settings') ?? '{}').preset !== undefined");

    await session.navigate(`${pageOrigin}/intro`);
    await page.until("the preset in the checklist", "return checklist()[0] === 'true Generation connection Local server'");
    assert.equal(await page.inPage("return badge()"), "Needs setup");
    assert.equal(await page.inPage("return byText('[data-step].border-primary', 'Add characters') !== undefined"), true);

    await page.click("a", "Add characters");
    await page.waitForPath("/characters");
    await session.navigate(`${pageOrigin}/create-character`);
    await page.type("Character Name", "Nyx");
    await page.type("Character Definition", "Nyx is a mechanic.");
    await page.clickTitle("Create character");
    await page.waitForPath("/characters");

    await session.navigate(`${pageOrigin}/intro`);
    await page.waitForBadge("Ready");
    assert.deepEqual(await page.inPage("return checklist()"), [
      "true Generation connection Local server",
      "true Story content 1 character ready",
      "false Chats 0 roleplay, 0 instruct",
    ]);
    await session.screenshot("getting-started");

    await page.click("a", "Create roleplay chat");
    await page.waitForPath("/create-chat");
    // Nyx, and the first-run character "User" to speak as: a chat opens only with a user character.
    await chooseChatCharacters(session, ["Nyx", "User"]);
    await page.inPage(
      `[...document.querySelectorAll("[data-role=selected-character]")].find((card) => card.querySelector(".font-bold").innerText === "User").querySelector("input[name=userCharacter]").click()`,
    );
    await page.clickTitle("Create chat");
    await page.until("the first chat", "return /^\\/chat\\/[0-9A-Za-z]{11}$/.test(location.pathname)");

    // The library is now ready: a new start goes to the chat list.
    await session.navigate(`${pageOrigin}/`);
    await page.waitForPath("/chats");
  });

  test("the about page lists the licences of the packages in the page", async () => {
    await session.navigate(`${pageOrigin}/about`);
    const headings = await page.until(
      "the licence list",
      "const found = [...document.querySelectorAll('[data-test=acknowledgement] h2')].map((el) => el.textContent.trim()); return found.length > 0 ? found : null;",
    );
    assert.equal(await page.inPage("return document.querySelector('h1').textContent.trim()"), "Acknowledgements");
    for (const name of ["vue - MIT", "pinia - MIT", "dompurify - (MPL-2.0 OR Apache-2.0)"]) {
      assert.ok(headings.includes(name), `${name} in ${headings.join(", ")}`);
    }
    const vueText = await page.inPage(
      "return [...document.querySelectorAll('[data-test=acknowledgement]')].find((el) => el.querySelector('h2').textContent.trim() === 'vue - MIT').querySelector('blockquote').textContent",
    );
    assert.match(vueText, /Permission is hereby granted/);
  });
});
