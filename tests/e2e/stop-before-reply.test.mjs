import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { startHeldBus } from "../servers/held-bus.mjs";
import { CHAT_LOOKUPS, chatOnModelServer, inPageHelpers } from "./fixtures.mjs";
import { makeProfile, pageOrigin } from "./harness.mjs";
import { programWindow, shownWindowKinds } from "./x-input.mjs";

const ANN = "Aann0000001";
const CY = "Bcy00000001";
const BOB = "Cbob0000001";
const CHAT_ID = "chatEarly001";
const PICK_CHAT_ID = "chatEarly002";
const INSTRUCT_ID = "instructEar1";
const PRESET_ID = "presetEarly1";

const dom = `${CHAT_LOOKUPS}
  const picking = () => document.body.innerText.includes("Picking Character");
`;

// The three chat pages: a chat with one character to answer, one where a pick chooses among two,
// and an instruct chat; each with its Send and Stop buttons and where its messages are stored.
const PAGES = {
  chat: { path: `/chat/${CHAT_ID}`, send: "Send", stop: "Stop", table: "chats", id: CHAT_ID },
  pick: { path: `/chat/${PICK_CHAT_ID}`, send: "Send", stop: "Stop", table: "chats", id: PICK_CHAT_ID },
  instruct: { path: `/instruct/${INSTRUCT_ID}`, send: "Send message", stop: "Stop generation", table: "instruct_chats", id: INSTRUCT_ID },
};

describe("Stop before the first part of a reply has come", () => {
  const profile = makeProfile();
  // Preset keys are read from a session bus that the test can keep from answering.
  let bus;
  before(async () => {
    bus = await startHeldBus(join(profile.root, "bus"));
  });
  after(() => bus?.close());
  const running = chatOnModelServer({
    chatId: CHAT_ID,
    presetId: PRESET_ID,
    profile,
    env: { SECRET_BACKEND: "service", DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(profile.root, "bus")}` },
  });
  const inPage = (body, ...args) => inPageHelpers(running.session, dom).inPage(body, ...args);
  const until = (description, body, ...args) => inPageHelpers(running.session, dom).until(description, body, ...args);
  const storedContents = async ({ table, id }) => {
    const [row] = await running.session.sql(`SELECT messages FROM ${table} WHERE id = ?`, [id]);
    return JSON.parse(row.messages).map((message) => message.content);
  };

  before(async () => {
    const { session } = running;
    await session.sql("INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES (?, 1, 'Bob', 'Bob is a character.', '[]', '')", [BOB]);
    await session.sql("INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES (?, 1, 'Trio', ?, ?, '[]', 1, '[]')", [
      PICK_CHAT_ID, ANN, JSON.stringify([ANN, CY, BOB]),
    ]);
    await session.sql("INSERT INTO instruct_chats (id, last_update, name, system_prompt, create_date, messages) VALUES (?, 1, 'Ask', '', 1, '[]')", [INSTRUCT_ID]);
  });

  /**
   * Rests the real pointer on the control until its tooltip shows, as a user reading it does, and
   * clicks it there.
   */
  async function clickAfterTooltip(title) {
    const { x, y } = await until(title, "const [el] = titled(arguments[0]); return shown(el) && middle(el);", title);
    const window = await programWindow(running.session);
    // Onto the control from the composer, which has no tooltip of its own.
    window.pointAt(...(await inPage("const box = composer().getBoundingClientRect(); return [box.left + 20, box.top + box.height / 2]")));
    window.pointAt(x, y);
    await running.session.waitFor(`the tooltip of ${title}`, async () => shownWindowKinds(running.session).includes("tooltip"));
    (await programWindow(running.session)).click(x, y);
  }

  // What keeps the first part away, and what each page then has stored.
  const moments = [
    { moment: "the preset's key is still being read", page: "chat", hold: () => bus.hold(), waiting: () => bus.waiting > 0, requests: 0, stored: ["Go on", ""] },
    { moment: "the preset's key is still being read", page: "instruct", hold: () => bus.hold(), waiting: () => bus.waiting > 0, requests: 0, stored: ["Go on", ""] },
    { moment: "the server has not answered at all", page: "chat", reply: { text: "Late", holdHead: true }, requests: 1, stored: ["Go on", ""] },
    { moment: "the server has not answered at all", page: "instruct", reply: { text: "Late", holdHead: true }, requests: 1, stored: ["Go on", ""] },
    { moment: "the server has sent its headers only", page: "chat", reply: { text: "Late", hold: 0 }, requests: 1, stored: ["Go on", ""] },
    { moment: "the server has sent its headers only", page: "instruct", reply: { text: "Late", hold: 0 }, requests: 1, stored: ["Go on", ""] },
    { moment: "the respondent pick waits for the server", page: "pick", reply: { choice: "Bob", holdHead: true }, requests: 1, stored: ["Go on"] },
  ];

  for (const { moment, page, hold, waiting, reply, requests, stored } of moments) {
    test(`${moment}: Stop on the ${page} page ends it, and the request goes no further`, async () => {
      const { session, server } = running;
      const { path, send, stop } = PAGES[page];
      await session.navigate(`${pageOrigin}${path}`);
      await until("the composer", "return shown(composer()) && document.activeElement === composer()");
      const before = server.completions.length;
      hold?.();
      if (reply !== undefined) server.script(reply);
      try {
        const window = await programWindow(session);
        window.type("Go on");
        window.key("Return");
        await session.waitFor(`a wait while ${moment}`, async () =>
          (await inPage("return titled(arguments[0]).length === 1", stop)) && (waiting?.() ?? server.completions.length > before),
        );

        await clickAfterTooltip(stop);
        await until(`${send} in place of ${stop}`, "return titled(arguments[0]).length === 1 && titled(arguments[1]).length === 0 && !picking()", send, stop);
        // The stopped reply's request is withdrawn; a pick's has no signal and is answered, unheard.
        if (page === "pick") server.release();
        await session.waitFor("the request withdrawn", async () => server.openStreams === 0);
      } finally {
        bus.letGo();
      }
      // Key reads answer one after another: once this one has, so has the one the stop left waiting.
      await session.callHost("read_credential", { kind: "preset", name: PRESET_ID });
      // Time for a request that the late answer would start to reach the server.
      await inPage("return new Promise((resolve) => setTimeout(resolve, 100))");
      assert.equal(server.completions.length - before, requests);
      assert.deepEqual((await storedContents(PAGES[page])).slice(-stored.length), stored);
    });
  }
});
