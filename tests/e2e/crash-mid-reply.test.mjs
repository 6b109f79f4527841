import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { startModelServer } from "../servers/model-server.mjs";
import { CHAT_LOOKUPS, inPageHelpers, insertChatWithPreset } from "./fixtures.mjs";
import { launch, makeProfile, pageOrigin } from "./harness.mjs";

const CHAT = "chatCrash01";
const PRESET = "presetCrash";

const dom = `${CHAT_LOOKUPS}
`;

/** Everything the driver started, the program and its helper processes included. */
function descendants(pid) {
  let found = [];
  try {
    found = readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
  return found.flatMap((child) => [child, ...descendants(child)]);
}

describe("a reply streaming when the program is killed", () => {
  let server;
  let session;
  const profile = makeProfile();

  before(async () => {
    server = await startModelServer();
    session = await launch({ profile });
    await insertChatWithPreset(session, { chatId: CHAT, presetId: PRESET, url: server.url });
  });

  after(async () => {
    await session?.close();
    await server?.close();
  });

  test("the stored reply catches up with the shown one within a moment, and survives kill -9", async () => {
    const { until, inPage } = inPageHelpers(session, dom);
    const parts = Array.from({ length: 40 }, (_, index) => `word${index} `);
    // The opening chunk and 25 parts now; the stream then stays open, as a slow model's would.
    server.script({ text: parts, hold: 26 });
    await session.navigate(`${pageOrigin}/chat/${CHAT}`);
    await until("the chat page", "return composer() !== null");
    await inPage(`const el = composer(); el.focus(); el.textContent = "Go on"; el.dispatchEvent(new InputEvent("input", { bubbles: true }));
      el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));`);
    const shown = parts.slice(0, 25).join("").trim();
    await until("the reply so far", "return texts().at(-1) === arguments[0]", shown);

    // No further part arrives: what is shown must still reach the store, a fraction of a second later.
    const storedReply = async () => JSON.parse((await session.sql("SELECT messages FROM chats WHERE id = ?", [CHAT]))[0].messages).at(-1)?.content;
    await session.waitFor("the shown reply to be stored", async () => (await storedReply()) === shown, { timeout: 3000, interval: 50 });

    const program = descendants(session.driver.pid).find((pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "calvora");
    assert.ok(program !== undefined, "the program's process");
    process.kill(program, "SIGKILL");
    await session.close();

    session = await launch({ profile });
    await session.waitFor("the database", () => session.sql("SELECT count(*) AS n FROM chats").then(() => true));
    assert.equal(await storedReply(), shown);
    const messages = JSON.parse((await session.sql("SELECT messages FROM chats WHERE id = ?", [CHAT]))[0].messages);
    assert.deepEqual(
      messages.map((message) => message.content),
      ["Go on", shown],
    );
  });
});
