import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { resizeView } from "./fixtures.mjs";
import { launch } from "./harness.mjs";
import { LONG_CHAT_PATH, MESSAGE_AREA, TALL_CHAT_PATH, openAtEnd, seedReadingChats } from "./reading-chats.mjs";
import { programWindow } from "./x-input.mjs";

// Shared by the scripts below: the message area's lookups, a message by its identifier, and what has the focus.
const AREA = `${MESSAGE_AREA}
  const byId = (id) => area.querySelector('[data-message-id="' + id + '"]');
  const focus = () => document.activeElement.dataset.role ?? document.activeElement.tagName;
`;

// Waits for what one input did, as the reader sees it: the message at the top of the view moves
// (nothing within two seconds is a step that did nothing), then stands still from one frame to the
// next, as does the view, with every message in view showing its text. Answers how far that message
// moved, whether the texts showed within a second, and the message at the top of the view now.
const SETTLE_STEP = `${AREA}
  const [anchor] = args;
  const el = byId(anchor.id);
  const started = performance.now();
  let last = "";
  let moveSeen;
  let shownWithin;
  for (;;) {
    await frame();
    const top = el.getBoundingClientRect().top;
    const now = performance.now();
    if (moveSeen === undefined && Math.abs(top - anchor.top) >= 0.5) moveSeen = now;
    const since = moveSeen ?? started;
    if (shownWithin === undefined && inView().every(textShown)) shownWithin = now - since;
    const state = top + ":" + area.scrollTop + ":" + area.scrollHeight;
    const still = state === last;
    last = state;
    const waitedForMove = moveSeen === undefined && now - started > 2000;
    if ((moveSeen !== undefined && still && shownWithin !== undefined) || waitedForMove || now - since > 3000) {
      const next = inView()[0];
      return {
        moved: top - anchor.top,
        shown: shownWithin !== undefined && shownWithin <= 1000,
        next: { id: next.dataset.messageId, top: next.getBoundingClientRect().top },
        focus: focus(),
      };
    }
  }
`;

const TOP_OF_VIEW = `${AREA} const el = inView()[0]; return { id: el.dataset.messageId, top: el.getBoundingClientRect().top };`;

// A plain scrolling box of the message area's size and place, over it: what WebKit scrolls for an
// input where nothing moves the content, the amount each step in the chat must move it by.
const BARE_BOX = `${AREA}
  const box = document.createElement("div");
  const place = area.getBoundingClientRect();
  box.dataset.role = "bare-box";
  box.style.cssText = "position: fixed; z-index: 1000; overflow-y: auto; background: white; left: " + place.left + "px; top: " + place.top + "px; width: " + place.width + "px; height: " + place.height + "px";
  box.innerHTML = Array.from({ length: 4000 }, (_, line) => "<p>Line " + line + " of a page that nothing changes</p>").join("");
  document.body.append(box);
  box.scrollTop = box.scrollHeight / 2;
  return box.scrollTop;
`;
const BARE_SETTLED = `${MESSAGE_AREA}
  const box = document.querySelector("[data-role=bare-box]");
  const [before] = args;
  const started = performance.now();
  let last = box.scrollTop;
  let still = 0;
  while (still < 5 && performance.now() - started < 3000) {
    await frame();
    still = box.scrollTop === last && box.scrollTop !== before ? still + 1 : 0;
    last = box.scrollTop;
  }
  return box.scrollTop - before;
`;

// A chat of each kind whose messages the tests act on: prose, a code block now and then, and at the
// end a reply with two versions, the first shown.
const ACTION_CHATS = { roleplay: "chatKeys0001", instruct: "instKeys0001" };
const ACTION_CHAT_PATHS = { roleplay: `/chat/${ACTION_CHATS.roleplay}`, instruct: `/instruct/${ACTION_CHATS.instruct}` };

async function seedActionChats(session) {
  const text = (index) =>
    `${index}. ${"The lantern swings over the quiet harbour while the tide comes up. ".repeat(6)}` +
    (index % 4 === 2 ? `\n\n\`\`\`\nlet tide = ${index};\nlet rope = tide + 1;\n\`\`\`` : "");
  const versions = (index, last) => ({ reasoning: "", activeIndex: 0, alternatives: last ? [{ content: "Another version of the reply.", reasoning: "" }] : [], content: text(index) });
  const count = 40;
  const roleplay = Array.from({ length: count }, (_, index) => ({ id: `keys${index}`, characterId: index % 2 ? "Bcy00000001" : "Aann0000001", ...versions(index, index === count - 1) }));
  await session.sql(
    "INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES (?, 1, 'Keys', 'Aann0000001', ?, '[]', 1, ?)",
    [ACTION_CHATS.roleplay, JSON.stringify(["Aann0000001", "Bcy00000001"]), JSON.stringify(roleplay)],
  );
  const instruct = Array.from({ length: count }, (_, index) => ({ id: `ikeys${index}`, role: index % 2 ? "assistant" : "user", ...versions(index, index === count - 1) }));
  await session.sql("INSERT INTO instruct_chats (id, last_update, name, system_prompt, create_date, messages) VALUES (?, 1, 'Keys', '', 1, ?)", [
    ACTION_CHATS.instruct,
    JSON.stringify(instruct),
  ]);
}

/** How far WebKit scrolls a plain box like the message area for the input `give` makes (negative: up). */
async function bareAmount(session, window, name, give) {
  const start = await session.execute(BARE_BOX);
  const place = await session.execute(`${AREA} const box = area.getBoundingClientRect(); return [box.left + box.width / 2, box.top + 12];`);
  // Keys scroll the box around the node clicked last.
  if (name.startsWith("wheel")) window.pointAt(...place);
  else window.click(...place);
  give();
  const amount = await session.run(BARE_SETTLED, [start]);
  await session.execute('document.querySelector("[data-role=bare-box]").remove()');
  assert.ok(Math.abs(amount) >= 20, `WebKit scrolls ${amount} px for ${name}`);
  return amount;
}

// Watches the message area at two moments: right after the page has handled a scroll event (a
// listener added after the page's), and once each frame is laid out, right before it is painted (a
// resize observer made after the page's, given a change in every frame). Between two such moments,
// the message at the top of the view at the first or at the second has moved by what the wheel turned
// in between, WebKit's step for each notch. Content may change height meanwhile in the view (a
// message going in moves what is below it) or above it (which the page makes up for): the message at
// the top before lies below all that changed above the view before the wheel turned, the one at the
// top after above all that changed in the view the wheel turned to. Each painted frame also notes
// since when each message in view has shown no text.
const WATCH_VIEW = `${AREA}
  const [notch] = args;
  const watch = { moves: [], notches: 0, looked: 0, frames: 0, lastMoved: 0, textless: new Map(), longestTextless: 0 };
  window.viewWatch = watch;
  // The messages within a few screens of the view, where they stand, and the first in view.
  const positions = () => {
    const view = area.getBoundingClientRect();
    const tops = new Map();
    let first;
    for (const el of area.querySelectorAll("[data-message-id]")) {
      const box = el.getBoundingClientRect();
      if (box.height === 0 || box.bottom < view.top - 3000 || box.top > view.bottom + 3000) continue;
      tops.set(el, box.top);
      if (first === undefined && box.bottom > view.top + 0.5) first = el;
    }
    return { tops, first };
  };
  let last = positions();
  const look = (painted) => {
    const now = positions();
    const moved = (el) => (last.tops.has(el) && now.tops.has(el) ? now.tops.get(el) - last.tops.get(el) : null);
    const move = { wheel: -watch.notches * notch, topBefore: moved(last.first), topAfter: moved(now.first) };
    if (move.wheel !== 0 || Math.abs(move.topBefore ?? 1) >= 0.5 || Math.abs(move.topAfter ?? 1) >= 0.5) {
      watch.moves.push(move);
      watch.lastMoved = watch.frames;
    }
    watch.looked += Math.abs(watch.notches);
    watch.notches = 0;
    last = now;
    if (!painted) return;
    watch.frames += 1;
    const time = performance.now();
    const shown = new Map(inView().map((el) => [el.dataset.messageId, el]));
    for (const id of watch.textless.keys()) if (!shown.has(id)) watch.textless.delete(id);
    for (const [id, el] of shown) {
      if (textShown(el)) watch.textless.delete(id);
      else if (!watch.textless.has(id)) watch.textless.set(id, time);
      else watch.longestTextless = Math.max(watch.longestTextless, time - watch.textless.get(id));
    }
  };
  const onWheel = (event) => (watch.notches += Math.sign(event.deltaY));
  const onScroll = () => look(false);
  area.addEventListener("wheel", onWheel, { passive: true });
  area.addEventListener("scroll", onScroll, { passive: true });
  const sentinel = document.createElement("div");
  sentinel.style.cssText = "position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none";
  document.body.append(sentinel);
  const painted = new ResizeObserver(() => look(true));
  painted.observe(sentinel);
  let running = true;
  const everyFrame = () => {
    if (!running) return;
    sentinel.style.width = sentinel.style.width === "1px" ? "2px" : "1px";
    requestAnimationFrame(everyFrame);
  };
  everyFrame();
  watch.stop = () => {
    running = false;
    painted.disconnect();
    sentinel.remove();
    area.removeEventListener("wheel", onWheel);
    area.removeEventListener("scroll", onScroll);
  };
  while (watch.frames < 2) await frame();
`;

// Waits until the view was looked at after each notch of a burst and then stood still for three
// frames, every message in view showing its text (or 4 s passed); answers the moves seen since the
// last wait, the longest a message in view showed no text, and the room left above and below the view.
const WHEEL_SETTLED = `${MESSAGE_AREA}
  const [notches] = args;
  const watch = window.viewWatch;
  const started = performance.now();
  while (!(watch.looked >= notches && watch.frames - watch.lastMoved >= 3 && watch.textless.size === 0) && performance.now() - started < 4000) await frame();
  const longestTextless = watch.longestTextless;
  watch.longestTextless = 0;
  watch.looked = 0;
  return { moves: watch.moves.splice(0), longestTextless, room: { up: area.scrollTop, down: area.scrollHeight - area.clientHeight - area.scrollTop } };
`;

describe("reading a long chat with the wheel and the keys", () => {
  let session;
  let window;

  before(async () => {
    session = await launch();
    await seedReadingChats(session);
    await seedActionChats(session);
  });

  after(async () => {
    await session?.close();
  });

  /** Each input by its name: wheel steps of three notches at the pointer, and keys by their X names. */
  const INPUTS = {
    "wheel up": () => window.wheel("up", 3),
    "wheel down": () => window.wheel("down", 3),
  };
  const give = (input) => (INPUTS[input] ?? (() => window.key(input)))();

  /** How far WebKit scrolls a plain box like the message area for each input (negative: up). */
  async function bareAmounts(inputs) {
    const amounts = {};
    for (const input of inputs) amounts[input] = await bareAmount(session, window, input, () => give(input));
    return amounts;
  }

  /**
   * Gives the input `steps` times, each step checked as the reader sees it: the message at the top
   * of the view moved by what WebKit scrolls for the input (±2 px), and every message in view shows
   * its text within a second. Answers what went wrong.
   */
  async function step(input, amount, steps) {
    const problems = [];
    let anchor = await session.execute(TOP_OF_VIEW);
    for (let index = 0; index < steps && problems.length < 10; index += 1) {
      give(input);
      const after = await session.run(SETTLE_STEP, [anchor]);
      if (Math.abs(after.moved + amount) > 2)
        problems.push(`${input} ${index}: ${anchor.id} moved ${after.moved.toFixed(1)} px, not ${-amount} px (focus on ${after.focus})`);
      if (!after.shown) problems.push(`${input} ${index}: a message in view showed no text within 1 s`);
      anchor = after.next;
    }
    return problems;
  }

  /** A point of the message area: on the text of a message in view, or in the gap below one. */
  const pointIn = (where) =>
    session.execute(
      `${AREA}
      const view = area.getBoundingClientRect();
      const shown = inView();
      if (arguments[0] === "gap") {
        const above = shown.find((el, index) => index + 1 < shown.length && el.getBoundingClientRect().bottom > view.top + 10);
        return [view.left + view.width / 2, above.getBoundingClientRect().bottom + 4];
      }
      const text = [...area.querySelectorAll(".messageText")].map((el) => el.getBoundingClientRect()).find((box) => box.bottom > view.top + 20 && box.top < view.bottom - 20);
      return [text.left + 12, Math.max(text.top, view.top + 10) + 8];`,
      [where],
    );

  /**
   * Opens a chat at its end, once the long messages there are whole, or at its start when `start`,
   * with the program's window ready for input.
   */
  async function openChat(path, { start = false } = {}) {
    await openAtEnd(session, path, { whole: true });
    window ??= await programWindow(session);
    window.activate();
    if (start) await session.run(`${AREA} area.scrollTop = 0; for (let i = 0; i < 30; i += 1) await frame();`);
  }

  // Each chat from where it opens, then from a message away from those kept drawn at the end, so that
  // the clicked one leaves the page on the way.
  for (const { chat, path, start, clickOn, clicked, inputs } of [
    {
      chat: "a role-play chat of 600 messages, from its end",
      path: LONG_CHAT_PATH,
      start: false,
      clickOn: "gap",
      clicked: "between two messages",
      inputs: [["wheel up", 100], ["Page_Up", 100]],
    },
    {
      chat: "an instruct chat of tall messages, from its start",
      path: TALL_CHAT_PATH,
      start: true,
      clickOn: "text",
      clicked: "on a message's text",
      inputs: [["wheel down", 100], ["Page_Down", 50], ["Page_Up", 100]],
    },
  ]) {
    test(`in ${chat}, each wheel step, and each page key after a click ${clicked}, moves the content as far as WebKit scrolls`, async () => {
      await openChat(path, { start });
      const amounts = await bareAmounts(inputs.map(([input]) => input));
      window.pointAt(...(await pointIn("text")));
      const [[wheel, wheelSteps], ...keys] = inputs;
      assert.deepEqual(await step(wheel, amounts[wheel], wheelSteps), []);

      window.click(...(await pointIn(clickOn)));
      for (const [key, steps] of keys) assert.deepEqual(await step(key, amounts[key], steps), []);
    });
  }

  test("after a click on a message's text, the arrows, Space and Shift+Space scroll by their steps, Home and End to the ends", async () => {
    await openChat(LONG_CHAT_PATH);
    const inputs = [["Up", 10], ["shift+space", 5], ["Down", 5], ["space", 3]];
    const amounts = await bareAmounts(inputs.map(([input]) => input));
    window.click(...(await pointIn("text")));
    for (const [key, steps] of inputs) assert.deepEqual(await step(key, amounts[key], steps), []);

    const atEdge = `${AREA}
      const [edge] = args;
      for (let i = 0; i < 30; i += 1) await frame();
      const first = area.querySelector("[data-message-id]").getBoundingClientRect().top - area.getBoundingClientRect().top;
      return edge === "start" ? area.scrollTop === 0 && Math.abs(first) <= 2 : area.scrollHeight - area.clientHeight - area.scrollTop < 1;`;
    window.key("Home");
    await session.waitFor("the view at the start of the chat", () => session.run(atEdge, ["start"]));
    window.key("End");
    await session.waitFor("the view at the end of the chat", () => session.run(atEdge, ["end"]));
  });

  test("after a click on a control of a message, the keys go on scrolling once that message has left the page", async () => {
    await openChat(LONG_CHAT_PATH);
    const { Page_Up: amount } = await bareAmounts(["Page_Up"]);
    // Up to a message with a reasoning toggle, not among those kept drawn at the end.
    const toggleInView = `${AREA}
      for (let i = 0; i < 3; i += 1) await frame();
      const box = byId("long578").querySelector("[title='Show/Hide reasoning']")?.getBoundingClientRect();
      const view = area.getBoundingClientRect();
      return box !== undefined && box.top > view.top + 40 && box.bottom < view.bottom - 40 ? [box.left + box.width / 2, box.top + box.height / 2] : null;`;
    window.click(...(await pointIn("text")));
    let toggle = null;
    for (let presses = 0; presses < 40 && toggle === null; presses += 1) {
      window.key("Page_Up");
      toggle = await session.run(toggleInView);
    }
    assert.notEqual(toggle, null, "the reasoning toggle came into view");
    window.click(...toggle);
    assert.deepEqual(await step("Page_Up", amount, 15), []);
  });

  for (const [page, path] of [["role-play", LONG_CHAT_PATH], ["instruct", TALL_CHAT_PATH]]) {
    test(`in the ${page} chat's composer right after it opens, Page Up and Page Down scroll the messages, and the other keys edit its text`, async () => {
      await openChat(path);
      const amounts = await bareAmounts(["Page_Up", "Page_Down"]);
      await openChat(path);
      const state = `${AREA} const composer = document.querySelector("[data-role=composer]"); return { focus: focus(), text: composer.innerText, top: area.scrollTop };`;
      await session.waitFor("the composer focused", async () => (await session.execute(state)).focus === "composer");
      // The page keys move the messages as far as WebKit scrolls them, and leave the caret where it was.
      assert.deepEqual(await step("Page_Up", amounts.Page_Up, 2), []);
      assert.deepEqual(await step("Page_Down", amounts.Page_Down, 1), []);
      window.type("ab");
      assert.deepEqual(await step("Page_Up", amounts.Page_Up, 1), []);
      const before = await session.execute(state);
      window.key("space", "Home");
      window.type("X");
      window.key("End");
      window.type("Y");
      // Up moves the caret to the start of the one line.
      window.key("Up");
      window.type("Z");
      await session.waitFor("the typed text", async () => (await session.execute(state)).text === "ZXab Y");
      const after = await session.execute(state);
      assert.equal(after.focus, "composer");
      assert.equal(after.top, before.top);
      window.key("ctrl+a", "BackSpace");
    });
  }

  /**
   * Clicks with the real pointer the shown element that `find` (a function body of the page given the
   * last message and the one before) answers, brought into the middle of the view first.
   */
  async function clickOn(description, find) {
    const place = await session.waitFor(description, () =>
      session.run(
        `${AREA}
        const all = [...area.querySelectorAll("[data-message-id]")];
        const el = ((last, beforeLast) => { ${find} })(all.at(-1), all.at(-2));
        if (el === null || el === undefined || el.getClientRects().length === 0) return null;
        el.scrollIntoView({ block: "center" });
        for (let i = 0; i < 10; i += 1) await frame();
        const box = el.getBoundingClientRect();
        return [box.left + box.width / 2, box.top + box.height / 2];`,
      ),
    );
    window.click(...place);
  }

  const titled = (title, where = "beforeLast") => `return ${where}.querySelector('[title="${title}"]');`;
  const editorFocused = () =>
    session.waitFor("the editor focused", () => session.execute("return document.activeElement.isContentEditable && document.activeElement.dataset.role !== 'composer'"));
  const gone = (what, selector) => session.waitFor(what, () => session.execute(`return document.querySelector(arguments[0]) === null`, [selector]));
  const EDITOR = "[data-message-id] [contenteditable]";

  // What each action leaves with the focus, and that the keys then scroll the messages.
  const ACTIONS = [
    {
      action: "the last Next swipe",
      async run() {
        await clickOn("Next swipe", titled("Next swipe", "last"));
        await session.waitFor("Next hidden", () => session.execute(`return document.querySelector('[title="Next swipe"]') === null`));
      },
      focus: "message-area",
    },
    {
      action: "Delete this swipe",
      async run() {
        await clickOn("Delete this swipe", titled("Delete this swipe", "last"));
        await gone("the swipe counter gone", "[data-role=swipe-counter]");
      },
      focus: "message-area",
    },
    {
      action: "a code block's Copy",
      async run() {
        await clickOn("a Copy button", 'return [...document.querySelectorAll("[data-message-id] .copy-code-btn")].at(-1);');
        await session.waitFor("the copy made", () => session.execute(`return document.activeElement.innerText === "Copied"`));
      },
      focus: "BUTTON",
    },
    ...[
      ["Save Edit", async () => clickOn("Save Edit", titled("Save Edit"))],
      ["Cancel Edit", async () => clickOn("Cancel Edit", titled("Cancel Edit")), "role-play"],
      ["Escape in the editor", async () => window.key("Escape")],
      ["Ctrl+Enter in the editor", async () => window.key("ctrl+Return")],
    ].map(([action, leave, only]) => ({
      action,
      only,
      async run() {
        await clickOn("Edit Message", titled("Edit Message"));
        await editorFocused();
        await leave();
        await gone("the editor closed", EDITOR);
      },
      focus: "message-area",
    })),
    {
      action: "Delete Message",
      async run() {
        const count = await session.execute("return document.querySelectorAll('[data-message-id]').length");
        await clickOn("Delete Message", titled("Delete Message"));
        await session.waitFor("the message deleted", async () => (await session.execute("return document.querySelectorAll('[data-message-id]').length")) === count - 1);
      },
      focus: "message-area",
    },
  ];

  for (const [page, kind] of [["role-play", "roleplay"], ["instruct", "instruct"]]) {
    test(`in the ${page} chat, after each action on a message the focus stays in the message area, and Page Up and the arrows move the messages`, async () => {
      await openChat(ACTION_CHAT_PATHS[kind]);
      const amounts = await bareAmounts(["Page_Up", "Up", "Down"]);
      const problems = [];
      for (const { action, only, run, focus } of ACTIONS) {
        if (only !== undefined && only !== page) continue;
        await session.run(`${AREA} area.scrollTop = area.scrollHeight; for (let i = 0; i < 10; i += 1) await frame();`);
        await run();
        await session.run(`${AREA} for (let i = 0; i < 5; i += 1) await frame();`);
        const focused = await session.execute(`${AREA} return focus();`);
        if (focused !== focus) problems.push(`${action}: the focus on ${focused}, not ${focus}`);
        for (const [key, amount] of [["Page_Up", amounts.Page_Up], ["Up", amounts.Up], ["Down", amounts.Down]]) {
          problems.push(...(await step(key, amount, 1)).map((problem) => `${action}: ${problem}`));
        }
      }
      assert.deepEqual(problems, []);
    });
  }


  // A flick sends many notches within a frame or two, a quick spin a notch every other frame.
  const BURSTS = { flick: { notches: 20, gapMs: 1 }, spin: { notches: 6, gapMs: 30 } };
  const EACH_WAY = 50;

  /**
   * Judges one burst by the moves seen during it: each the distance the wheel turned (±2 px), so
   * never backwards, and in all WebKit's amount for the burst. Answers what went wrong.
   */
  function judge(name, moves, amount) {
    const problems = [];
    let total = 0;
    for (const { wheel, topBefore, topAfter } of moves) {
      const [step] = [topBefore, topAfter].filter((move) => move !== null).sort((a, b) => Math.abs(a - wheel) - Math.abs(b - wheel));
      if (step === undefined) problems.push(`${name}: the view moved too far to be followed (the wheel turned ${wheel} px)`);
      else if (Math.abs(step - wheel) > 2) {
        const back = step * Math.sign(amount) < -0.5 ? ", backwards" : "";
        problems.push(`${name}: in a frame the wheel turned ${wheel} px, the view moved ${step.toFixed(1)} px${back}`);
      }
      total += step ?? 0;
    }
    if (Math.abs(total - amount) > 2) problems.push(`${name}: the content moved ${total.toFixed(1)} px in all, not ${amount} px`);
    return problems;
  }

  /**
   * Opens the chat at the end in a window of the given size and turns the wheel in bursts of each
   * kind by turns, from the end up and back down, turning round where the room runs out, until each
   * went its number of times each way. Answers what went wrong.
   */
  async function wheelThrough(path, [width, height]) {
    await resizeView(session, [width, height]);
    await openAtEnd(session, path, { whole: true });
    window ??= await programWindow(session);
    window.activate();

    const kinds = Object.entries(BURSTS);
    // How far the content moves for each burst: against the view, down when the wheel turns up.
    const amounts = {};
    for (const [kind, { notches, gapMs }] of kinds) {
      for (const direction of ["up", "down"]) {
        amounts[`${kind} ${direction}`] = -(await bareAmount(session, window, `wheel ${direction}`, () => window.wheel(direction, notches, gapMs)));
      }
    }
    const notch = amounts["flick up"] / BURSTS.flick.notches;
    window.pointAt(...(await session.execute(`${AREA} const box = area.getBoundingClientRect(); return [box.left + box.width / 2, box.top + box.height / 2];`)));
    await session.run(WATCH_VIEW, [notch]);

    const counts = Object.fromEntries(Object.keys(amounts).map((name) => [name, 0]));
    const done = (way) => kinds.every(([kind]) => counts[`${kind} ${way}`] >= EACH_WAY);
    const problems = [];
    let direction = "up";
    let room = { up: Infinity, down: 0 };
    let longestTextless = 0;
    for (let turn = 0; !(done("up") && done("down")) && problems.length < 10 && turn < 6 * EACH_WAY * kinds.length; turn += 1) {
      const [kind, { notches, gapMs }] = kinds[turn % kinds.length];
      const other = direction === "up" ? "down" : "up";
      const fits = (way) => room[way] >= Math.abs(amounts[`${kind} ${way}`]) + 600;
      if (!fits(direction) || (done(direction) && !done(other) && fits(other))) direction = other;
      const name = `${kind} ${direction}`;
      window.wheel(direction, notches, gapMs);
      const burst = await session.run(WHEEL_SETTLED, [notches]);
      problems.push(...judge(`${width}×${height}, ${name} ${counts[name]}`, burst.moves, amounts[name]));
      longestTextless = Math.max(longestTextless, burst.longestTextless);
      counts[name] += 1;
      room = burst.room;
    }
    await session.execute("window.viewWatch.stop()");
    if (!done("up") || !done("down")) problems.push(`${width}×${height}: bursts given ${JSON.stringify(counts)}`);
    if (longestTextless > 1000) problems.push(`${width}×${height}: a message in view showed no text for ${Math.round(longestTextless)} ms`);
    return problems;
  }

  for (const { chat, path } of [
    { chat: "a role-play chat of 600 messages", path: LONG_CHAT_PATH },
    { chat: "an instruct chat of tall messages", path: TALL_CHAT_PATH },
  ]) {
    test(`in ${chat}, at 1240×860 and 800×600, each fast burst of the wheel moves the content as far as WebKit scrolls, never backwards, and every message in view shows its text`, async () => {
      for (const size of [[1240, 860], [800, 600]]) assert.deepEqual(await wheelThrough(path, size), []);
    });
  }
});
