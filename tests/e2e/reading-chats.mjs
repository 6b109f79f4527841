// Two long chats to read through, seeded straight into the program's database: a role-play chat of
// 600 messages of mixed lengths and kinds, and an instruct chat of 40 among which several are many
// screens tall. Shared by the tests of the reader's place and of scrolling with real input.
import { insertPreset } from "./fixtures.mjs";
import { pageOrigin } from "./harness.mjs";
import { HOSTILE_SHAPES, hostileTexts } from "./hostile-messages.mjs";

const ANN = "Aann0000001";
const CY = "Bcy00000001";
const PRESET = "presetPlace1";
export const LONG_CHAT = "chatPlace001";
export const TALL_CHAT = "instPlace001";
export const HOSTILE_CHAT = "chatPlace002";

// Deterministic mixed texts: prose of 40 to 3,000 characters, lists, code, quotations, and now and
// then a message many screens tall.
let seed = 7;
const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const prose = (length) => {
  const words = ["harbour", "lantern", "the", "tide", "rope", "gull", "quiet", "*slowly*", '"come up"', "it's", "keeper", "grey", "and"];
  let text = "";
  while (text.length < length) text += `${words[Math.floor(random() * words.length)]} `;
  return text.slice(0, length).trim();
};
function mixedText(index) {
  const length = 40 + Math.floor(random() ** 2 * 2960);
  switch (index % 7) {
    case 1:
      return `${prose(length / 3)}\n\n- ${prose(length / 6)}\n- ${prose(length / 6)}\n  - ${prose(length / 6)}`;
    case 3:
      return `${prose(length / 2)}\n\n\`\`\`\n${Array.from({ length: 8 }, (_, line) => `let line${line} = ${line};`).join("\n")}\n\`\`\`\n\n${prose(length / 4)}`;
    case 5:
      return `> ${prose(length / 2)}\n\n${prose(length / 2)}`;
    default:
      return prose(length);
  }
}
// A pasted blob: no space in it, so it goes into the page a piece a frame.
const blob = (characters) => Array.from({ length: characters }, () => "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[Math.floor(random() * 64)]).join("");
const tallText = (characters) =>
  Array.from({ length: Math.ceil(characters / 600) }, (_, paragraph) => `${paragraph}. ${prose(590)}`).join("\n\n");

// Now and then a message with reasoning, whose toggle is a control to click among the messages.
const chatMessage = (id, index, content) => ({
  id,
  characterId: index % 2 ? CY : ANN,
  content,
  reasoning: index % 25 === 3 ? "The tide is turning; keep the answer short." : "",
  activeIndex: 0,
  alternatives: [],
});
const instructMessage = (id, index, content) => ({ id, role: index % 2 ? "assistant" : "user", content, reasoning: "", activeIndex: 0, alternatives: [] });

/**
 * Page source: the message area, a wait for the next frame, the messages whose wrappers are in view
 * (not those hidden while their block stands in for them), and whether a message shows its text.
 */
export const MESSAGE_AREA = `
  const area = document.querySelector("[data-role=message-area]");
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const inView = () => {
    const view = area.getBoundingClientRect();
    return [...area.querySelectorAll("[data-message-id]")].filter((el) => {
      const box = el.getBoundingClientRect();
      return box.height > 0 && box.bottom > view.top + 0.5 && box.top < view.bottom - 0.5;
    });
  };
  const textShown = (el) => (el.querySelector(".messageText")?.textContent.trim() ?? "") !== "";
`;

/** Puts both chats, their characters and an active connection preset into a freshly started program. */
export async function seedReadingChats(session) {
  seed = 7;
  const sql = (query, values = []) => session.sql(query, values);
  await session.waitFor("the database", () => sql("SELECT count(*) AS n FROM characters").then(() => true));
  for (const [id, name] of [[ANN, "Ann"], [CY, "Cy"]]) {
    await sql("INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES (?, 1, ?, '', '[]', '')", [id, name]);
  }
  await insertPreset(session, { id: PRESET, url: "http://127.0.0.1:9" });
  await session.execute("localStorage.setItem('settings', JSON.stringify({ theme: 'cyber', preset: arguments[0] }))", [PRESET]);
  const long = Array.from({ length: 600 }, (_, index) =>
    chatMessage(`long${index}`, index, index % 97 === 40 ? tallText(12_000 + index * 20) : mixedText(index)),
  );
  await sql(
    "INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES (?, 1, 'Long', ?, ?, '[]', 1, ?)",
    [LONG_CHAT, ANN, JSON.stringify([ANN, CY]), JSON.stringify(long)],
  );
  // Tall ones among the first messages too, which are drawn only as the reader comes near them.
  const tallContent = (index) => (index === 21 ? blob(50_000) : index % 6 === 2 ? tallText(36_000 + index * 100) : mixedText(index));
  const tall = Array.from({ length: 40 }, (_, index) => instructMessage(`tall${index}`, index, tallContent(index)));
  await sql("INSERT INTO instruct_chats (id, last_update, name, system_prompt, create_date, messages) VALUES (?, 1, 'Tall', '', 1, ?)", [
    TALL_CHAT,
    JSON.stringify(tall),
  ]);
}

/** A role-play chat of one message in every shape that makes formatting or layout slow, each long enough to go in by pieces. */
export async function seedHostileChat(session) {
  const hostile = hostileTexts({ count: Object.keys(HOSTILE_SHAPES).length, smallest: 5_000, largest: 16_000 });
  await session.sql(
    "INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES (?, 1, 'Hostile', ?, ?, '[]', 1, ?)",
    [HOSTILE_CHAT, ANN, JSON.stringify([ANN, CY]), JSON.stringify(hostile.map((text, index) => chatMessage(`hostile${index}`, index, text)))],
  );
}

/** The page of each chat. */
export const LONG_CHAT_PATH = `/chat/${LONG_CHAT}`;
export const TALL_CHAT_PATH = `/instruct/${TALL_CHAT}`;
export const HOSTILE_CHAT_PATH = `/chat/${HOSTILE_CHAT}`;

/**
 * Opens a chat at its end, as the page does, and answers the order of its messages. With `whole`, it
 * also waits until the long messages at the end, which go in piece by piece, are whole.
 */
export async function openAtEnd(session, path, { whole = false } = {}) {
  await session.navigate(`${pageOrigin}${path}`);
  await session.waitFor("the chat at its end", () =>
    session.run(`
      const area = document.querySelector("[data-role=message-area]");
      if (area === null || document.querySelectorAll("[data-message-id]").length === 0) return false;
      await new Promise((resolve) => setTimeout(resolve, 300));
      return area.scrollHeight - area.clientHeight - area.scrollTop < 1;`),
  );
  if (whole) await untilWhole(session);
  return session.execute("return [...document.querySelectorAll('[data-message-id]')].map((el) => el.dataset.messageId)");
}

/**
 * Waits until the chat shown has its messages and the long ones drawn are whole: none is held at a
 * height of its own, and the chat's height stood still for 20 frames.
 */
export async function untilWhole(session) {
  await session.waitFor("the chat's messages", () => session.execute("return document.querySelector('[data-role=message-area] [data-message-id]') !== null"));
  await session.run(`${MESSAGE_AREA}
    for (let still = 0, last = -1; still < 20; ) {
      await frame();
      const held = area.querySelector("[data-message-id][style*=min-height]") !== null;
      still = area.scrollHeight === last && !held ? still + 1 : 0;
      last = area.scrollHeight;
    }`);
}
