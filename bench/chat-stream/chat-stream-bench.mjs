// Not a test: what one stream part of a reply costs the program's main threads, in a long chat
// against a short one. A local server streams a reply of about 3 KB in PARTS parts at a steady rate;
// the CPU time (user and system) of the web process's main thread and of the host's main thread is
// read from /proc when the first part is sent and again once the last part has had time to be shown
// and stored. Nothing drives the page meanwhile, so the figure holds only what the reply costs.
import { setTimeout as delay } from "node:timers/promises";
import { launch, pageOrigin } from "../../tests/e2e/harness.mjs";
import { AI, benchMessages, storeBenchCharactersAndPreset, USER } from "../bench-chat.mjs";
import { startPacedServer } from "../paced-model-server.mjs";
import { command, mainThreadMs, processTree, TICK_MS } from "../processes.mjs";

const LONG_CHAT = Number(process.env.LONG_CHAT ?? 2_000);
const SHORT_CHAT = Number(process.env.SHORT_CHAT ?? 20);
const RATES = (process.env.RATES ?? "10,50").split(",").map(Number);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const PARTS = 60;
// Time after the last part for its frame and the reply's last saves.
const SETTLE_MS = 600;
const AIM_RATIO = 1.2;
// CPU milliseconds a second below which a thread counts as quiet.
const QUIET_MS_PER_S = 20;
const AIM_MS = 5;
const PRESET = "presetBench1";

// About 3 KB of role-play prose with the usual markup, in PARTS pieces of about 50 characters.
const words =
  'She said "the tide is turning" and *smiled* at the harbour. It\'s a **long** evening; the gulls settle, the lanterns come on one by one, and somewhere a bell rings twice.'.split(" ");
const pieces = Array.from({ length: PARTS }, (_, part) => {
  let piece = "";
  for (let word = part * 8; piece.length < 46; word += 1) piece += ` ${words[word % words.length]}`;
  return part % 12 === 11 ? `${piece}\n\n` : piece;
});

/** The host and its web process among what the driver started. */
function programProcesses(driverPid) {
  const all = processTree(driverPid);
  const host = all.find((pid) => command(pid) === "calvora");
  const web = all.find((pid) => command(pid).startsWith("WebKitWebProces"));
  if (host === undefined || web === undefined) throw new Error(`program processes not found among ${all.map(command).join(", ")}`);
  return { host, web };
}

function snapshot({ host, web }) {
  return { host: mainThreadMs(host), web: mainThreadMs(web), at: performance.now() };
}

/**
 * Waits until neither thread does anything much (an opened chat may go on drawing for a while) and
 * answers the CPU milliseconds a second each took in the last second.
 */
async function quiet(processes) {
  let load;
  for (let second = 0; second < 120; second += 1) {
    const start = snapshot(processes);
    await delay(1000);
    const end = snapshot(processes);
    load = { web: ((end.web - start.web) * 1000) / (end.at - start.at), host: ((end.host - start.host) * 1000) / (end.at - start.at) };
    if (load.web <= QUIET_MS_PER_S && load.host <= QUIET_MS_PER_S) break;
  }
  return load;
}

const paced = await startPacedServer({ parts: PARTS, piece: (sent) => pieces[sent], intervalMs: 100 });
const session = await launch();
const results = new Map();
// CPU time the threads take a second with nothing happening: near none, or the figures mean little.
const idleLoad = [];
try {
  const sql = (query, values) => session.sql(query, values);
  await storeBenchCharactersAndPreset(session, { presetId: PRESET, port: paced.server.address().port });
  const processes = programProcesses(session.driver.pid);

  for (const size of [SHORT_CHAT, LONG_CHAT]) {
    const chatId = `chat${String(size).padStart(7, "0")}`;
    await sql(
      "INSERT INTO chats (id, last_update, name, user_character, characters, lore, instruction, create_date, messages, archived, total_tokens) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      [chatId, 1, `Bench ${size}`, USER, JSON.stringify([USER, AI]), "[]", null, 1, JSON.stringify(benchMessages(size)), 0, 0],
    );
    await session.navigate(`${pageOrigin}/chat/${chatId}`);
    const idle = () => session.execute(`return document.querySelector('[title="Send"]') !== null && document.querySelector('[title="Stop"]') === null`);
    await session.waitFor("the chat", idle, { timeout: 60000 });
    for (const rate of RATES) {
      idleLoad.push(await quiet(processes));
      if (process.env.VERBOSE) console.log(`idle in the ${size}-message chat before ${rate}/s:`, idleLoad.at(-1));
      let web = 0;
      let host = 0;
      for (let round = 0; round < ROUNDS; round += 1) {
        let first;
        const last = new Promise((resolve) => paced.pace({ intervalMs: 1000 / rate, onFirst: () => (first = snapshot(processes)), onLast: resolve }));
        await session.execute(`
          const composer = document.querySelector('[contenteditable][data-placeholder="Send a message..."]');
          composer.textContent = "";
          composer.dispatchEvent(new InputEvent("input", { bubbles: true }));
          composer.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));`);
        await last;
        await delay(SETTLE_MS);
        const end = snapshot(processes);
        web += end.web - first.web;
        host += end.host - first.host;
        await session.waitFor("the reply to end", idle, { timeout: 60000 });
        await delay(500);
      }
      results.set(`${size}/${rate}`, { web: web / (ROUNDS * PARTS), host: host / (ROUNDS * PARTS) });
    }
  }
} finally {
  await session.close();
  paced.server.close();
}

console.log(`main-thread CPU per stream part (a ${pieces.join("").length}-character reply in ${PARTS} parts, ${ROUNDS} replies each; /proc ticks of ${TICK_MS} ms)`);
const idleMost = (thread) => Math.max(...idleLoad.map((load) => load[thread])).toFixed(1);
console.log(`quiet before each measure: at most ${idleMost("web")} ms/s web main thread, ${idleMost("host")} ms/s host main thread`);
console.log(`rate     chat      web main   host main   both      baseline (${SHORT_CHAT} messages)   ratio   aim`);
for (const rate of RATES) {
  const long = results.get(`${LONG_CHAT}/${rate}`);
  const short = results.get(`${SHORT_CHAT}/${rate}`);
  const both = long.web + long.host;
  const baseline = short.web + short.host;
  const ratio = baseline > 0 ? both / baseline : Infinity;
  const met = ratio <= AIM_RATIO && both < AIM_MS ? "met" : "not met";
  console.log(
    `${String(rate).padStart(2)}/s  ${String(LONG_CHAT).padStart(5)} msgs  ${long.web.toFixed(2).padStart(6)} ms  ${long.host.toFixed(2).padStart(7)} ms  ${both.toFixed(2).padStart(6)} ms   ` +
      `${baseline.toFixed(2).padStart(6)} ms (web ${short.web.toFixed(2)}, host ${short.host.toFixed(2)})   ${ratio.toFixed(2).padStart(5)}×  ≤ ${AIM_RATIO}× and < ${AIM_MS} ms: ${met}`,
  );
}
