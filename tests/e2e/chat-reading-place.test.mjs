import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { insertPreset } from "./fixtures.mjs";
import { launch, pageOrigin } from "./harness.mjs";
import { HOSTILE_SHAPES, hostileTexts } from "./hostile-messages.mjs";

const ANN = "Aann0000001";
const CY = "Bcy00000001";
const PRESET = "presetPlace1";
const LONG_CHAT = "chatPlace001";
const TALL_CHAT = "instPlace001";
const HOSTILE_CHAT = "chatPlace002";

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

const chatMessage = (id, index, content) => ({ id, characterId: index % 2 ? CY : ANN, content, reasoning: "", activeIndex: 0, alternatives: [] });
const instructMessage = (id, index, content) => ({ id, role: index % 2 ? "assistant" : "user", content, reasoning: "", activeIndex: 0, alternatives: [] });

// Scrolls the message area step by step inside the page and checks each step as a reader would see
// it: the message at the top of the view moved by exactly the distance scrolled, and every message
// came into view in order, its text showing within a second. Answers what went wrong.
const SCROLL_STEPS = `
  const [direction, stepOf, steps, order, state] = args;
  const area = document.querySelector("[data-role=message-area]");
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const wrappers = () => [...area.querySelectorAll("[data-message-id]")];
  const position = new Map(order.map((id, index) => [id, index]));
  const inView = () => {
    const view = area.getBoundingClientRect();
    return wrappers().filter((el) => {
      const box = el.getBoundingClientRect();
      return box.height > 0 && box.bottom > view.top + 0.5 && box.top < view.bottom - 0.5;
    });
  };
  const textShown = (el) => (el.querySelector(".messageText")?.textContent.trim() ?? "") !== "";
  // Settled: the element stood still from one frame to the next, as did the view, and every message
  // in view shows its text. Read in two frames in a row, what is compared is what was drawn: a change
  // that the page is about to put right before it draws never shows in both.
  async function settled(el) {
    const started = performance.now();
    let last = "";
    let shownWithin;
    for (;;) {
      await frame();
      const top = el.getBoundingClientRect().top;
      const now = top + ":" + area.scrollTop + ":" + area.scrollHeight;
      if (shownWithin === undefined && inView().every(textShown)) shownWithin = performance.now() - started;
      const shown = shownWithin !== undefined && shownWithin <= 1000;
      if ((now === last && shownWithin !== undefined) || performance.now() - started > 3000) return { top, shown, next: inView()[0] };
      last = now;
    }
  }
  const problems = [];
  let { next: top } = await settled(inView()[0]);
  let { top: topBefore } = await settled(top);
  if (state.seen.length === 0) state.seen.push(...inView().map((el) => position.get(el.dataset.messageId)));
  for (let step = 0; step < steps; step += 1) {
    const room = direction < 0 ? area.scrollTop : area.scrollHeight - area.clientHeight - area.scrollTop;
    if (room < 1) break;
    const size = stepOf(area);
    const asked = Math.min(size, room);
    area.scrollBy({ top: direction * size, behavior: "instant" });
    const after = await settled(top);
    if (!after.shown) problems.push("step " + state.steps + ": a message in view showed no text within 1 s");
    const moved = after.top - topBefore;
    if (Math.abs(moved + direction * asked) > 2)
      problems.push("step " + state.steps + ": " + top.dataset.messageId + " moved " + moved.toFixed(1) + " px for a scroll of " + asked.toFixed(1));
    const shown = inView().map((el) => position.get(el.dataset.messageId));
    for (const index of direction < 0 ? [...shown].reverse() : shown) {
      if (state.seen.includes(index)) continue;
      const expected = direction < 0 ? Math.min(...state.seen, order.length) - 1 : Math.max(...state.seen, -1) + 1;
      if (index !== expected) problems.push("step " + state.steps + ": message " + index + " came into view where " + expected + " was due");
      state.seen.push(index);
    }
    state.steps += 1;
    top = after.next;
    topBefore = top.getBoundingClientRect().top;
  }
  return { problems: problems.slice(0, 10), state, atEnd: direction < 0 ? area.scrollTop < 1 : area.scrollHeight - area.clientHeight - area.scrollTop < 1 };
`;

describe("the reader's place in a long chat", () => {
  let session;

  before(async () => {
    session = await launch();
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
    // Every shape that makes formatting or layout slow, each message long enough to go in by pieces.
    const hostile = hostileTexts({ count: Object.keys(HOSTILE_SHAPES).length, smallest: 5_000, largest: 16_000 });
    await sql(
      "INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES (?, 1, 'Hostile', ?, ?, '[]', 1, ?)",
      [HOSTILE_CHAT, ANN, JSON.stringify([ANN, CY]), JSON.stringify(hostile.map((text, index) => chatMessage(`hostile${index}`, index, text)))],
    );
    await sql("INSERT INTO instruct_chats (id, last_update, name, system_prompt, create_date, messages) VALUES (?, 1, 'Tall', '', 1, ?)", [
      TALL_CHAT,
      JSON.stringify(tall),
    ]);
  });

  after(async () => {
    await session?.close();
  });

  /** Opens a chat at its end, as the page does, and answers the order of its messages. */
  async function open(path) {
    await session.navigate(`${pageOrigin}${path}`);
    await session.waitFor("the chat at its end", () =>
      session.run(`
        const area = document.querySelector("[data-role=message-area]");
        if (area === null || document.querySelectorAll("[data-message-id]").length === 0) return false;
        await new Promise((resolve) => setTimeout(resolve, 300));
        return area.scrollHeight - area.clientHeight - area.scrollTop < 1;`),
    );
    return session.execute("return [...document.querySelectorAll('[data-message-id]')].map((el) => el.dataset.messageId)");
  }

  /** Scrolls in steps of `stepOf` (a function of the area, as page source) until an end or `steps` steps. */
  async function scroll(direction, stepOf, { steps = Infinity, order }) {
    const state = { seen: [], steps: 0 };
    const problems = [];
    // In rounds, so that no one script runs for long.
    for (;;) {
      const round = await session.run(`args[1] = ${stepOf}; ${SCROLL_STEPS}`, [direction, null, Math.min(40, steps - state.steps), order, state]);
      problems.push(...round.problems);
      Object.assign(state, round.state);
      if (round.atEnd || state.steps >= steps || problems.length > 10) return { problems, state, atEnd: round.atEnd };
    }
  }

  const PAGE = "(area) => area.clientHeight - 40";
  const WHEEL = "() => 150";

  test("a page at a time from the end to the start and back, and by wheel steps, each message comes into view in order", async () => {
    const order = await open(`/chat/${LONG_CHAT}`);
    assert.equal(order.length, 600);

    const up = await scroll(-1, PAGE, { order });
    assert.deepEqual(up.problems, []);
    assert.equal(up.atEnd, true);
    assert.equal(up.state.seen.length, 600);

    const down = await scroll(1, PAGE, { order });
    assert.deepEqual(down.problems, []);
    assert.equal(down.atEnd, true);
    assert.equal(down.state.seen.length, 600);

    const wheel = await scroll(-1, WHEEL, { order, steps: 100 });
    assert.deepEqual(wheel.problems, []);
    assert.equal(wheel.state.steps, 100);
  });

  test("messages far taller than the window keep the reader's place too, in an instruct chat", async () => {
    const order = await open(`/instruct/${TALL_CHAT}`);
    const up = await scroll(-1, PAGE, { order });
    assert.deepEqual(up.problems, []);
    assert.equal(up.atEnd, true);
    assert.equal(up.state.seen.length, order.length);
    const tallest = await session.execute("return Math.max(...[...document.querySelectorAll('[data-message-id]')].map((el) => el.offsetHeight))");
    assert.ok(tallest > 10_000, `tallest message ${tallest} px`);

    const down = await scroll(1, PAGE, { order });
    assert.deepEqual(down.problems, []);
    assert.equal(down.atEnd, true);

    const wheel = await scroll(-1, WHEEL, { order, steps: 60 });
    assert.deepEqual(wheel.problems, []);
  });

  test("in a chat of messages shaped to make formatting and layout slow, each shows its text in order and the page answers", async () => {
    const order = await open(`/chat/${HOSTILE_CHAT}`);
    // The messages at the end are put in piece by piece; the walk starts once they are whole.
    await session.run(`
      const area = document.querySelector("[data-role=message-area]");
      for (let still = 0, last = -1; still < 20; ) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
        still = area.scrollHeight === last ? still + 1 : 0;
        last = area.scrollHeight;
      }`);
    // Every step waits for the page to draw frames and show the texts in view: a page held for good fails it.
    for (const direction of [-1, 1]) {
      const walk = await scroll(direction, PAGE, { order });
      assert.deepEqual(walk.problems, []);
      assert.equal(walk.atEnd, true);
      assert.equal(walk.state.seen.length, order.length);
    }
  });
});
