import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launch, pageOrigin } from "./harness.mjs";
import {
  HOSTILE_CHAT,
  HOSTILE_CHAT_PATH,
  LONG_CHAT_PATH,
  MESSAGE_AREA,
  TALL_CHAT,
  TALL_CHAT_PATH,
  openAtEnd,
  seedHostileChat,
  seedReadingChats,
  untilWhole,
} from "./reading-chats.mjs";
import { programWindow } from "./x-input.mjs";

// Scrolls the message area step by step inside the page and checks each step as a reader would see
// it: the message at the top of the view moved by exactly the distance scrolled, and every message
// came into view in order, its text showing within a second. Answers what went wrong.
// The message at the top is the one there before the step or the one there after it: one that came
// in at the top and then grew at its own end keeps its top, as the wheel bursts judge it too.
const SCROLL_STEPS = `${MESSAGE_AREA}
  const [direction, stepOf, steps, order, state] = args;
  const position = new Map(order.map((id, index) => [id, index]));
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
  await settled(top);
  if (state.seen.length === 0) state.seen.push(...inView().map((el) => position.get(el.dataset.messageId)));
  for (let step = 0; step < steps; step += 1) {
    const room = direction < 0 ? area.scrollTop : area.scrollHeight - area.clientHeight - area.scrollTop;
    if (room < 1) break;
    const size = stepOf(area);
    const asked = Math.min(size, room);
    const topsBefore = new Map([...area.querySelectorAll("[data-message-id]")].map((el) => [el, el.getBoundingClientRect().top]));
    area.scrollBy({ top: direction * size, behavior: "instant" });
    const after = await settled(top);
    if (!after.shown) problems.push("step " + state.steps + ": a message in view showed no text within 1 s");
    const atTop = [...new Set([top, after.next])];
    const moved = (el) => el.getBoundingClientRect().top - topsBefore.get(el);
    if (!atTop.some((el) => Math.abs(moved(el) + direction * asked) <= 2)) {
      const moves = atTop.map((el) => el.dataset.messageId + " moved " + moved(el).toFixed(1) + " px");
      problems.push("step " + state.steps + ": " + moves.join(", ") + " for a scroll of " + asked.toFixed(1));
    }
    const shown = inView().map((el) => position.get(el.dataset.messageId));
    for (const index of direction < 0 ? [...shown].reverse() : shown) {
      if (state.seen.includes(index)) continue;
      const expected = direction < 0 ? Math.min(...state.seen, order.length) - 1 : Math.max(...state.seen, -1) + 1;
      if (index !== expected) problems.push("step " + state.steps + ": message " + index + " came into view where " + expected + " was due");
      state.seen.push(index);
    }
    state.steps += 1;
    top = after.next;
  }
  return { problems: problems.slice(0, 10), state, atEnd: direction < 0 ? area.scrollTop < 1 : area.scrollHeight - area.clientHeight - area.scrollTop < 1 };
`;

describe("the reader's place in a long chat", () => {
  let session;

  before(async () => {
    session = await launch();
    await seedReadingChats(session);
    await seedHostileChat(session);
  });

  after(async () => {
    await session?.close();
  });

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
    const order = await openAtEnd(session, LONG_CHAT_PATH);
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

  // A message that shrank as its text went in pulled the view up to the end; another growing in the
  // same frame was then taken for the reader scrolling up, and the view stayed where it was.
  test("a chat of long messages opened from its list is at its end once they are whole, on both chat pages, each time", async () => {
    const window = await programWindow(session);
    window.activate();
    for (const { list, card } of [
      { list: "/instruct-chats", card: `a.card[href$="/instruct/${TALL_CHAT}"]` },
      { list: "/chats", card: `[data-role=chat-card][href$="/chat/${HOSTILE_CHAT}"]` },
    ]) {
      for (let opening = 0; opening < 6; opening += 1) {
        // The list as the program starts on it: the chat's messages have never been measured.
        await session.navigate(`${pageOrigin}${list}`);
        const title = await session.waitFor("the chat's card", () =>
          session.execute(
            `const card = document.querySelector(arguments[0]);
            if (card === null) return null;
            const box = card.querySelector("h2").getBoundingClientRect();
            return [box.left + 20, box.top + box.height / 2];`,
            [card],
          ),
        );
        window.click(...title);
        await untilWhole(session);
        const fromEnd = await session.run(`${MESSAGE_AREA} return area.scrollHeight - area.clientHeight - area.scrollTop;`);
        assert.ok(fromEnd < 1, `${card}, opening ${opening}: the view stood ${fromEnd} px above the end`);
      }
    }
  });

  test("messages far taller than the window keep the reader's place too, in an instruct chat", async () => {
    const order = await openAtEnd(session, TALL_CHAT_PATH, { whole: true });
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
    // The messages at the end are put in piece by piece; the walk starts once they are whole.
    const order = await openAtEnd(session, HOSTILE_CHAT_PATH, { whole: true });
    // Every step waits for the page to draw frames and show the texts in view: a page held for good fails it.
    for (const direction of [-1, 1]) {
      const walk = await scroll(direction, PAGE, { order });
      assert.deepEqual(walk.problems, []);
      assert.equal(walk.atEnd, true);
      assert.equal(walk.state.seen.length, order.length);
    }
  });
});
