import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { startModelServer } from "../servers/model-server.mjs";
import { inPageHelpers, insertPreset } from "./fixtures.mjs";
import { launch, makeProfile, pageOrigin } from "./harness.mjs";

const ANN = "Aann0000001";
const CY = "Bcy00000001";
const PRESET = "presetKeyless";
const CHAT = "chatKeyless1";

const dom = `
  const shown = (el) => el !== undefined && el !== null && el.getClientRects().length > 0;
  const composer = () => document.querySelector('[contenteditable][data-placeholder="Send a message..."]');
  const texts = () => [...document.querySelectorAll("[data-message-id] .messageText")].map((el) => el.innerText.trim());
  const notices = () => [...document.querySelectorAll('.toast .alert')].map((el) => el.innerText.trim());
`;

describe("keyless presets on a desktop without a credential store", () => {
  const profile = makeProfile();
  let server;
  let session;

  before(async () => {
    server = await startModelServer();
    session = await launch({
      profile,
      env: { SECRET_BACKEND: "service", DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(profile.root, "no-bus")}` },
    });
    await session.waitFor("the database", () => session.sql("SELECT count(*) AS n FROM characters").then(() => true));
    for (const [id, name] of [[ANN, "Ann"], [CY, "Cy"]]) {
      await session.sql("INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES (?, ?, ?, ?, ?, ?)", [
        id, 1, name, `${name} is a character.`, "[]", "",
      ]);
    }
    await insertPreset(session, { id: PRESET, url: server.url });
    await session.sql("INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", [
      CHAT, 1, "Harbour", ANN, JSON.stringify([ANN, CY]), "[]", 1, "[]",
    ]);
    await session.execute("localStorage.setItem('settings', JSON.stringify({ theme: 'cyber', preset: arguments[0] }))", [PRESET]);
  });

  after(async () => {
    await session?.close();
    await server?.close();
  });

  test("replies stream in without a key, and the user is told once why no key was sent", async () => {
    const { inPage, until } = inPageHelpers(session, dom);
    await session.navigate(`${pageOrigin}/chat/${CHAT}`);
    await until("the chat page", "return shown(composer())");
    // Notices go after a while: every one that comes is recorded.
    await inPage(`window.__notices = [];
      new MutationObserver((changes) => {
        for (const change of changes) for (const node of change.addedNodes)
          if (node instanceof HTMLElement && node.matches('.toast .alert')) window.__notices.push(node.innerText.trim());
      }).observe(document.body, { childList: true, subtree: true });`);
    for (const [text, reply] of [["Hello", "Hi Ann."], ["Again", "Hi again."]]) {
      server.script({ text: reply });
      // Sent again while the previous operation was still finishing: a refused text comes back.
      await until(`the message ${text}`, `if (texts().includes(arguments[0])) return true;
        const el = composer(); if (!shown(el) || document.querySelector('[title="Send"]') === null) return false;
        el.focus(); el.textContent = arguments[0];
        el.dispatchEvent(new InputEvent("input", { bubbles: true }));
        el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
        return false;`, text);
      await until(`the reply ${reply}`, "return texts().at(-1) === arguments[0]", reply).catch(async (error) => {
        throw new Error(`${error.message}; shown: ${JSON.stringify(await inPage("return [texts(), notices()]"))}`);
      });
    }
    const sent = server.completions.slice(-2);
    assert.equal(sent.length, 2);
    for (const request of sent) assert.equal(request.headers.authorization ?? "", "");
    const warnings = (await inPage("return window.__notices")).filter((text) => text.startsWith("API keys could not be read"));
    assert.equal(warnings.length, 1);
    assert.match(warnings[0], /The system credential store is not available: /);
  });
});
