import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, test } from "node:test";
import { chatOnModelServer, FORM_LOOKUPS, inPageHelpers, typeInto } from "./fixtures.mjs";
import { makeProfile, pageOrigin } from "./harness.mjs";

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
  const running = chatOnModelServer({
    chatId: CHAT,
    presetId: PRESET,
    profile,
    env: { SECRET_BACKEND: "service", DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(profile.root, "no-bus")}` },
  });

  test("replies stream in without a key, and the user is told once why no key was sent", async () => {
    const { server, session } = running;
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

  test("an edited preset saves with its key field left empty", async () => {
    const { session } = running;
    const { inPage, until } = inPageHelpers(session, FORM_LOOKUPS);
    await session.navigate(`${pageOrigin}/preset/${PRESET}`);
    await until("the editor", "return shown(field('Preset Name')) && field('API Key').value === ''");
    await typeInto(until, "Preset Name", "Renamed offline");
    await until("the Save button", "const el = byText(document, 'button', 'Save'); el?.click(); return el !== undefined;");
    await until("the preset list", "return location.pathname === '/presets'").catch(async (error) => {
      throw new Error(`${error.message}; shown: ${JSON.stringify(await inPage("return document.body.innerText"))}`);
    });
    const [row] = await session.sql("SELECT name, generation_key FROM generation_presets WHERE id = ?", [PRESET]);
    assert.deepEqual({ ...row }, { name: "Renamed offline", generation_key: null });
  });
});
