// Not a test: what one stream part of a reply costs the program, in a long chat against a short one.
// A local server streams a reply of about 3 KB in PARTS parts at a steady rate; the CPU time (user and
// system) of every thread of the program's three processes (host, web process, network process) is
// read from /proc when the first part is sent and again once the last part has had time to be shown
// and stored. Nothing drives the page meanwhile, so the figure holds only what the reply costs.
//
// Like with like: both chats live in one run of the program, each gets an unmeasured reply first, and
// then the measured replies take turns, long chat then short chat, ROUNDS times, each after opening its
// chat and waiting for the threads to go quiet. Each round's ratio is its long-chat reply against the
// short-chat reply that follows it.
import { setTimeout as delay } from "node:timers/promises";
import { launch, pageOrigin } from "../../tests/e2e/harness.mjs";
import { AI, benchMessages, storeBenchCharactersAndPreset, USER } from "../bench-chat.mjs";
import { startPacedServer } from "../paced-model-server.mjs";
import { loadAverage, median, processCpuMs, spread, threadCpuMs, TICK_MS, webkitProcesses } from "../processes.mjs";

const LONG_CHAT = Number(process.env.LONG_CHAT ?? 2_000);
const SHORT_CHAT = Number(process.env.SHORT_CHAT ?? 20);
const RATES = (process.env.RATES ?? "10,50").split(",").map(Number);
const ROUNDS = Math.max(5, Number(process.env.ROUNDS ?? 6));
const PARTS = 60;
// Time after the last part for its frame and the reply's last saves.
const SETTLE_MS = 600;
const AIM_RATIO = 1.2;
// CPU milliseconds a second, all three processes together, below which the program counts as quiet.
const QUIET_MS_PER_S = 40;
const PRESET = "presetBench1";
// The host's thread that runs every statement of the library.
const SQL_THREAD = "sql";

// About 3 KB of role-play prose with the usual markup, in PARTS pieces of about 50 characters.
const words =
  'She said "the tide is turning" and *smiled* at the harbour. It\'s a **long** evening; the gulls settle, the lanterns come on one by one, and somewhere a bell rings twice.'.split(" ");
const pieces = Array.from({ length: PARTS }, (_, part) => {
  let piece = "";
  for (let word = part * 8; piece.length < 46; word += 1) piece += ` ${words[word % words.length]}`;
  return part % 12 === 11 ? `${piece}\n\n` : piece;
});

/**
 * CPU milliseconds spent so far, by part of the program: each process whole (ended threads included),
 * each one's main thread, and the host's SQL thread.
 */
function snapshot(processes) {
  const figures = { at: performance.now() };
  for (const [role, pid] of Object.entries(processes)) {
    const threads = threadCpuMs(pid);
    figures[`${role} main`] = threads.get("main thread") ?? 0;
    if (role === "host") figures["host sql"] = threads.get(SQL_THREAD) ?? 0;
    figures[role] = processCpuMs(pid);
  }
  return figures;
}

/** What the program spent between two snapshots, per part: `other` is each process less the threads shown apart. */
function perPart(start, end) {
  const spent = (key) => (end[key] - start[key]) / PARTS;
  return {
    "host main": spent("host main"),
    "host sql": spent("host sql"),
    "host other": spent("host") - spent("host main") - spent("host sql"),
    "web main": spent("web main"),
    "web other": spent("web") - spent("web main"),
    network: spent("network"),
    host: spent("host"),
    all: spent("host") + spent("web") + spent("network"),
  };
}

/** Waits until the three processes together do next to nothing (an opened chat may go on drawing for a while). */
async function quiet(processes) {
  for (let second = 0; second < 120; second += 1) {
    const start = snapshot(processes);
    await delay(1000);
    const end = snapshot(processes);
    const load = ["host", "web", "network"].reduce((sum, role) => sum + end[role] - start[role], 0) / ((end.at - start.at) / 1000);
    if (load <= QUIET_MS_PER_S) return;
  }
  throw new Error("the program never went quiet");
}

const paced = await startPacedServer({ parts: PARTS, piece: (sent) => pieces[sent], intervalMs: 100 });
const session = await launch();
const rounds = new Map(RATES.map((rate) => [rate, { long: [], short: [] }]));
const loads = [loadAverage()];
try {
  const sql = (query, values) => session.sql(query, values);
  await storeBenchCharactersAndPreset(session, { presetId: PRESET, port: paced.server.address().port });
  const { ui: host, web, network } = webkitProcesses(session.driver.pid);
  const processes = { host, web, network };
  const chatOf = (size) => `chat${String(size).padStart(7, "0")}`;
  for (const size of [LONG_CHAT, SHORT_CHAT]) {
    await sql(
      "INSERT INTO chats (id, last_update, name, user_character, characters, lore, instruction, create_date, messages, archived, total_tokens) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      [chatOf(size), 1, `Bench ${size}`, USER, JSON.stringify([USER, AI]), "[]", null, 1, JSON.stringify(benchMessages(size)), 0, 0],
    );
  }
  const idle = () => session.execute(`return document.querySelector('[title="Send"]') !== null && document.querySelector('[title="Stop"]') === null`);

  /** Opens the chat, streams one reply into it and answers what each part cost. */
  async function reply(size, rate) {
    await session.navigate(`${pageOrigin}/chat/${chatOf(size)}`);
    await session.waitFor("the chat", idle, { timeout: 60000 });
    await quiet(processes);
    let first;
    const last = new Promise((resolve) => paced.pace({ intervalMs: 1000 / rate, onFirst: () => (first = snapshot(processes)), onLast: resolve }));
    await session.execute(`
      const composer = document.querySelector('[contenteditable][data-placeholder="Send a message..."]');
      composer.textContent = "";
      composer.dispatchEvent(new InputEvent("input", { bubbles: true }));
      composer.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));`);
    await last;
    await delay(SETTLE_MS);
    const cost = perPart(first, snapshot(processes));
    await session.waitFor("the reply to end", idle, { timeout: 60000 });
    return cost;
  }

  for (const rate of RATES) {
    await reply(LONG_CHAT, rate);
    await reply(SHORT_CHAT, rate);
    for (let round = 0; round < ROUNDS; round += 1) {
      rounds.get(rate).long.push(await reply(LONG_CHAT, rate));
      rounds.get(rate).short.push(await reply(SHORT_CHAT, rate));
      loads.push(loadAverage());
      if (process.env.VERBOSE) console.log(rate, round, rounds.get(rate).long.at(-1), rounds.get(rate).short.at(-1));
    }
  }
} finally {
  await session.close();
  paced.server.close();
}

console.log(
  `CPU time per stream part, every thread of the host, web process and network process (a ${pieces.join("").length}-character reply in ${PARTS} parts; ` +
    `${ROUNDS} rounds, each a reply in the ${LONG_CHAT}-message chat and then one in the ${SHORT_CHAT}-message chat; /proc ticks of ${TICK_MS} ms)`,
);
console.log(`load average (1, 5, 15 min) at the start and after each round: ${loads.join(" | ")}`);
const shown = ["host main", "host sql", "host other", "host", "web main", "web other", "network", "all"];
/** Each round's long-chat figure against its short-chat one; rounds whose baseline stayed under one tick have none. */
const ratiosOf = (long, short, key) => long.flatMap((cost, round) => (short[round][key] > 0 ? [cost[key] / short[round][key]] : []));
for (const rate of RATES) {
  const { long, short } = rounds.get(rate);
  console.log(`\n${rate} parts/s: ms per part, median (min–max)`);
  console.log(`${"".padEnd(12)}${`${LONG_CHAT} messages`.padEnd(22)}${`${SHORT_CHAT} messages`.padEnd(22)}ratio (each round's pair)`);
  for (const key of shown) {
    const ratios = ratiosOf(long, short, key);
    const ratio = ratios.length === 0 ? "none: the baseline stayed under one tick" : `${spread(ratios, 2)}×`;
    console.log(`${key.padEnd(12)}${spread(long.map((cost) => cost[key]), 2).padEnd(22)}${spread(short.map((cost) => cost[key]), 2).padEnd(22)}${ratio}`);
  }
  for (const [label, key] of [
    ["the whole program", "all"],
    ["stream saves, the host as a whole", "host"],
    ["stream saves, the host's SQL thread alone", "host sql"],
  ]) {
    const ratios = ratiosOf(long, short, key);
    if (ratios.length === 0) {
      console.log(`aim for ${label}: not measurable, the baseline stayed under one tick`);
      continue;
    }
    const ratio = median(ratios);
    console.log(`aim for ${label}: ${ratio.toFixed(2)}× ≤ ${AIM_RATIO}×: ${ratio <= AIM_RATIO ? "met" : "not met"}`);
  }
}
