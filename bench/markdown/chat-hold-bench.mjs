// Not a test: in the real program, opens a chat of many long messages each shaped to make formatting
// or layout slow, pages it from its end to its start a window height at a time and back, turns the
// wheel through it and jumps to messages with find; and the same for a chat of plain prose of the same
// sizes, in alternating rounds. Prints the longest main-thread hold (the longest gap between turns of
// a zero-delay timer running the whole time) of every round and of each kind of step.
import { execFileSync } from "node:child_process";
import { hostileTexts, findToken, HOSTILE_SHAPES } from "../../tests/e2e/hostile-messages.mjs";
import { launch, pageOrigin } from "../../tests/e2e/harness.mjs";
import { programWindow } from "../../tests/e2e/x-input.mjs";
import { AI, storeBenchCharactersAndPreset, USER } from "../bench-chat.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const COUNT = Number(process.env.CHAT_MESSAGES ?? 50);
const SMALLEST = 20_000;
const LARGEST = 100_000;
const WHEEL_STEPS = Number(process.env.WHEEL_STEPS ?? 20);
const KINDS = [
  { name: "hostile", chat: "chatHostile1", plain: false },
  { name: "prose", chat: "chatProse001", plain: true },
];
const STEP_KINDS = ["open", "page up", "page down", "wheel", "find"];

// The probe stays on the page across in-page navigations: it measures the longest gap between turns
// of a zero-delay timer since it was last read, and how far the steps that read it let the page settle.
const PROBE = `
  const probe = { longest: 0, last: performance.now() };
  const beat = () => {
    const now = performance.now();
    probe.longest = Math.max(probe.longest, now - probe.last);
    probe.last = now;
    setTimeout(beat, 0);
  };
  setTimeout(beat, 0);
  probe.take = () => { const longest = Math.max(probe.longest, performance.now() - probe.last); probe.longest = 0; return longest; };
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const area = () => document.querySelector("[data-role=message-area]");
  const inView = () => {
    const view = area().getBoundingClientRect();
    return [...area().querySelectorAll("[data-message-id]")].filter((el) => {
      const box = el.getBoundingClientRect();
      return box.height > 0 && box.bottom > view.top + 0.5 && box.top < view.bottom - 0.5;
    });
  };
  const textShown = (el) => (el.querySelector(".messageText")?.textContent.trim() ?? "") !== "";
  // Settled: every message in view shows its text and the view stood still over two frames, or the
  // time is up. Pieces of long messages still going in meanwhile are measured with the next step. Answers whether the texts showed within a second.
  probe.settle = async (atLeast, most) => {
    const started = performance.now();
    let last = "";
    let shownAt;
    for (;;) {
      await frame();
      const now = performance.now() - started;
      const state = String(area().scrollTop);
      if (shownAt === undefined && inView().every(textShown)) shownAt = now;
      if ((state === last && shownAt !== undefined && now >= atLeast) || now > most) return shownAt !== undefined && shownAt <= 1000;
      last = state;
    }
  };
  window.holdProbe = probe;`;

// Pages in one direction for at most `steps` steps; answers each step's hold and whether an end was reached.
const PAGE_STEPS = `
  const [direction, steps] = args;
  const probe = window.holdProbe;
  const area = document.querySelector("[data-role=message-area]");
  const holds = [];
  let late = 0;
  for (let step = 0; step < steps; step += 1) {
    const room = direction < 0 ? area.scrollTop : area.scrollHeight - area.clientHeight - area.scrollTop;
    if (room < 1) return { holds, late, atEnd: true };
    probe.take();
    area.scrollBy({ top: direction * area.clientHeight, behavior: "instant" });
    if (!(await probe.settle(50, 3000))) late += 1;
    holds.push(probe.take());
  }
  return { holds, late, atEnd: false };`;

const message = (id, index, content) => ({ id, characterId: index % 2 ? AI : USER, content, reasoning: "", activeIndex: 0, alternatives: [] });
const max = (values) => values.reduce((a, b) => Math.max(a, b), 0);

const session = await launch();
try {
  const sql = (query, values = []) => session.sql(query, values);
  // No reply is asked for: the preset points at a closed port.
  await storeBenchCharactersAndPreset(session, { presetId: "presetHold02", port: 9 });
  for (const kind of KINDS) {
    const texts = hostileTexts({ count: COUNT, smallest: SMALLEST, largest: LARGEST, plain: kind.plain });
    await sql(
      "INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES (?, 1, 'Hold', ?, ?, '[]', 1, ?)",
      [kind.chat, USER, JSON.stringify([USER, AI]), JSON.stringify(texts.map((text, index) => message(`m${index}`, index, text)))],
    );
  }
  const view = await programWindow(session);
  // As tall as the screen allows: each step then brings several messages into view at once.
  const height = Number(process.env.WINDOW_HEIGHT ?? 2000);
  execFileSync("xdotool", ["windowsize", "--sync", view.id, "1280", String(height)]);
  console.log(`window height ${await session.execute("return innerHeight")} of ${height} asked for`);
  const results = new Map(KINDS.map((kind) => [kind.name, []]));
  console.log(`Chat of ${COUNT} messages of ${SMALLEST / 1000}-${LARGEST / 1000} KB, ${Object.keys(HOSTILE_SHAPES).length} hostile shapes, beside prose of the same sizes; ${ROUNDS} rounds`);

  for (let round = 0; round < ROUNDS; round += 1) {
    // Alternating which goes first.
    for (const kind of round % 2 === 0 ? KINDS : [...KINDS].reverse()) {
      const holds = Object.fromEntries(STEP_KINDS.map((step) => [step, []]));
      let late = 0;
      let pageSteps = 0;
      // A fresh page each time: it keeps the HTML of texts it formatted lately.
      await session.navigate(`${pageOrigin}/about`);
      await session.waitFor("the about page", () => session.execute("return document.readyState === 'complete' && document.querySelector('main') !== null"));
      await session.run(PROBE);
      // Opening: an in-page navigation, as from the chat list.
      holds.open.push(
        await session.run(`
          const probe = window.holdProbe;
          probe.take();
          history.pushState({}, "", "/chat/${kind.chat}");
          dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
          while (document.querySelectorAll("[data-message-id]").length !== ${COUNT}) await new Promise((resolve) => setTimeout(resolve, 10));
          await probe.settle(1500, 5000);
          return probe.take();`),
      );
      for (const [direction, step] of [[-1, "page up"], [1, "page down"]]) {
        for (;;) {
          const part = await session.run(PAGE_STEPS, [direction, 8]);
          holds[step].push(...part.holds);
          late += part.late;
          pageSteps += part.holds.length;
          if (part.atEnd) break;
        }
      }
      // The wheel, turned over the messages by the user's own input, from the end upwards; where the
      // X server's input does not reach the window, the same distance scrolled by the page.
      view.pointAt(400, 300);
      for (let step = 0; step < WHEEL_STEPS; step += 1) {
        const before = await session.run("window.holdProbe.take(); return document.querySelector('[data-role=message-area]').scrollTop;");
        view.wheel("up", 3);
        holds.wheel.push(
          await session.run(
            `await new Promise((resolve) => setTimeout(resolve, 50));
            const area = document.querySelector("[data-role=message-area]");
            if (area.scrollTop === args[0]) area.scrollBy({ top: -360, behavior: "instant" });
            await window.holdProbe.settle(100, 3000);
            return window.holdProbe.take();`,
            [before],
          ),
        );
      }
      // Find: each query a token only one message holds, typed into the find bar a key at a time.
      await session.run(`dispatchEvent(new KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true, cancelable: true }));
        while (document.querySelector('input[placeholder="Find in chat..."]') === null) await new Promise((resolve) => setTimeout(resolve, 10));`);
      for (const index of [0, Math.floor(COUNT / 2), COUNT - 3]) {
        holds.find.push(
          await session.run(
            `const probe = window.holdProbe;
            probe.take();
            const field = document.querySelector('input[placeholder="Find in chat..."]');
            field.value = "";
            for (const character of args[0]) {
              field.value += character;
              field.dispatchEvent(new Event("input", { bubbles: true }));
              await new Promise((resolve) => setTimeout(resolve, 30));
            }
            await probe.settle(1500, 5000);
            return probe.take();`,
            [findToken(index)],
          ),
        );
      }
      const all = Object.values(holds).flat();
      results.get(kind.name).push({ longest: max(all), holds, late, pageSteps });
      console.log(
        `round ${round + 1} ${kind.name.padEnd(8)} longest ${max(all).toFixed(0).padStart(5)} ms; ` +
          STEP_KINDS.map((step) => `${step} ${max(holds[step]).toFixed(0)}`).join(", ") +
          `; ${pageSteps} page steps, ${late} with a text late`,
      );
    }
  }
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log("Longest main-thread hold, ms: median (least-greatest) of the rounds' longest");
  for (const step of ["all", ...STEP_KINDS]) {
    const row = KINDS.map((kind) => {
      const values = results.get(kind.name).map((result) => (step === "all" ? result.longest : max(result.holds[step])));
      return `${kind.name} ${median(values).toFixed(0)} (${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)})`;
    });
    console.log(`  ${step.padEnd(10)} ${row.join("   ")}`);
  }
  const hostileRounds = results.get("hostile").map((result) => result.longest);
  console.log(`Rounds of the hostile chat over 200 ms: ${hostileRounds.filter((value) => value > 200).length} of ${ROUNDS}`);
} finally {
  await session.close();
}
