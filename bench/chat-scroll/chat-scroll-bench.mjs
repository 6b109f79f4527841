// Not a test: scrolls a chat of 2,000 messages from its end to its start in the real program, and the
// same messages as a static page in a bare WebKitGTK window with the program's view settings, by turns
// round after round (and the static page once more in a bare window with WebKit's own
// hardware-acceleration policy, which composites through GL, for comparison).
//
// Scroll: steps of 1,500 pixels upwards, each followed by two animation frames, until the top; the
// figures are the processor time (user and system, from /proc) of every thread of the three processes
// (UI, web, network), each process's main thread apart, and the wall time of the whole scroll. Memory:
// the web process's resident and proportional set size once it has gone idle, with the chat just
// opened and after the scroll; then after the chat was left for a page without data, against that page
// before the chat was ever opened; and the growth of each by the kind of mapping that holds it.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { insertPreset } from "../../tests/e2e/fixtures.mjs";
import { launch, pageOrigin } from "../../tests/e2e/harness.mjs";
import { Acceleration, startBareWindow } from "../bare-window.mjs";
import { cpuOfProcesses, cpuSpent, loadAverage, median, memorySummary, processCpuMs, roundRatios, spread, threadCpuMs, webkitProcesses } from "../processes.mjs";
import { residentByKind } from "./memory-kinds.mjs";

const MESSAGES = Number(process.env.MESSAGES ?? 2_000);
// Both characters have a 512-pixel avatar, as in a real chat; AVATARS=0 leaves them without.
const AVATARS = process.env.AVATARS !== "0";
const ROUNDS = Number(process.env.ROUNDS ?? 5);

const USER = "Aann0000001";
const AI = "Bcy00000001";
const PRESET = "presetScroll1";
const CHAT = "scrollChat01";

const sentences = [
  'She said "hello there" and *smiled*.',
  "It's a long day at the harbour, and the gulls are loud.",
  'The lighthouse keeper waves from the rocks; "come up," he calls, "the kettle is on."',
  "Ropes creak against the posts while the tide turns, slow and grey.",
];
// Messages of one to five paragraphs, so that their heights differ as in a real chat.
const content = (index) =>
  Array.from({ length: (index % 5) + 1 }, (_, paragraph) => `${sentences[(index + paragraph) % 4]} ${sentences[(index + paragraph + 1) % 4]} (${index}.${paragraph})`).join("\n\n");
const messages = Array.from({ length: MESSAGES }, (_, index) => ({
  id: `s${String(index).padStart(8, "0")}`,
  characterId: index % 2 === 0 ? USER : AI,
  content: content(index),
  reasoning: "",
  activeIndex: 0,
  alternatives: [],
}));

// One scroll, run inside either page: the scrolling element is found by the selector.
const scrollScript = (selector) => `
  const area = document.querySelector(${JSON.stringify(selector)});
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  area.scrollTop = area.scrollHeight;
  for (let i = 0; i < 10; i += 1) await frame();
  const start = performance.now();
  let steps = 0;
  let slowest = 0;
  while (area.scrollTop > 0) {
    const stepStart = performance.now();
    area.scrollTop -= 1500;
    await frame();
    await frame();
    slowest = Math.max(slowest, performance.now() - stepStart);
    steps += 1;
  }
  return { ms: performance.now() - start, steps, slowest };`;

// Makes one 512-pixel picture per character in the page, as a blob (script run inside either page).
const avatarScript = `
  const avatar = (hue) => {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 512;
    const context = canvas.getContext("2d");
    const gradient = context.createLinearGradient(0, 0, 512, 512);
    gradient.addColorStop(0, "hsl(" + hue + ", 70%, 60%)");
    gradient.addColorStop(1, "hsl(" + (hue + 120) + ", 70%, 30%)");
    context.fillStyle = gradient;
    context.fillRect(0, 0, 512, 512);
    context.fillStyle = "white";
    context.beginPath();
    context.arc(256, 200, 110, 0, 2 * Math.PI);
    context.fill();
    return new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
  };`;

const escapeHtml = (text) => text.replace(/[&<>"]/g, (character) => `&#${character.charCodeAt(0)};`);
const paragraphHtml = (text) => escapeHtml(text).replace(/\*([^*]+)\*/g, "<em>$1</em>").replace(/&#34;([^&]+)&#34;/g, "<q>$1</q>");

function staticPage() {
  const rows = messages
    .map(
      (message) =>
        `<div class="message">${AVATARS ? `<img class="avatar" data-character="${message.characterId}">` : `<div class="avatar"></div>`}<div class="body"><b>${message.characterId === USER ? "Ann" : "Cy"}</b>${message.content
          .split("\n\n")
          .map((paragraph) => `<p>${paragraphHtml(paragraph)}</p>`)
          .join("")}</div></div>`,
    )
    .join("\n");
  return `<!doctype html><html lang="en"><head><meta charset="UTF-8"><title></title><style>
    body { margin: 0; font-family: sans-serif; }
    #area { height: 100vh; overflow-y: auto; }
    #column { max-width: 70em; margin: 0 auto; }
    .message { display: flex; gap: 0.5rem; margin-bottom: 0.5rem; padding: 0.5rem; background: #eee; border-radius: 0.5rem; }
    .avatar { width: 6rem; height: 6rem; flex-shrink: 0; background: #ccc; border-radius: 0.5rem; }
    p { margin: 0 0 0.5rem; }
    q { color: #a50; }
  </style></head><body><div id="area"><div id="column">${rows}</div></div>
  <script>
    addEventListener("load", async () => {
      ${avatarScript}
      for (const id of ${JSON.stringify(AVATARS ? [USER, AI] : [])}) {
        const url = URL.createObjectURL(await avatar(id === ${JSON.stringify(USER)} ? 30 : 200));
        for (const image of document.querySelectorAll("img[data-character=" + id + "]")) image.src = url;
      }
      document.title = "ready";
      await new Promise((resolve) => setTimeout(resolve, 4000));
      document.title = "start";
      const result = await (async () => { ${scrollScript("#area")} })();
      document.title = "done " + JSON.stringify(result);
    });
  </script></body></html>`;
}

function memoryMiB(pid) {
  const field = memorySummary(pid);
  const kinds = new Map([...residentByKind(pid)].map(([kind, kib]) => [kind, kib / 1024]));
  return { rss: field("Rss") / 1024, pss: field("Pss") / 1024, kinds };
}

// Idle: the process used no processor time for a whole second (or ten seconds went by).
async function idleMemory(pid) {
  let last = processCpuMs(pid);
  for (let second = 0; second < 10; second += 1) {
    await delay(1000);
    const now = processCpuMs(pid);
    if (now === last) break;
    last = now;
  }
  return memoryMiB(pid);
}

// Where the web process's time went during the scroll, by kind of thread; threads that ended on the
// way are counted under "ended threads".
function threadsSince(pid, before, total) {
  const spent = new Map();
  for (const [name, ms] of threadCpuMs(pid)) spent.set(name, ms - (before.get(name) ?? 0));
  spent.set("ended threads", total - [...spent.values()].reduce((sum, ms) => sum + ms, 0));
  return spent;
}

async function bareRound(file, acceleration) {
  const { child, waitFor } = startBareWindow(file, 300_000, acceleration);
  try {
    await waitFor(/title ready/);
    const processes = webkitProcesses(child.pid);
    const { web } = processes;
    const opened = memoryMiB(web);
    await waitFor(/title start/);
    const cpuBefore = cpuOfProcesses(processes);
    const threadsBefore = threadCpuMs(web);
    const done = JSON.parse((await waitFor(/title done (.*)/))[1]);
    const cpu = cpuSpent(cpuBefore, cpuOfProcesses(processes));
    const threads = threadsSince(web, threadsBefore, cpu.all.web);
    const scrolled = await idleMemory(web);
    return { ...done, cpu, threads, opened, scrolled };
  } finally {
    child.kill("SIGTERM");
  }
}

async function programRound() {
  const session = await launch();
  try {
    // A slow scroll is a figure, not a failure.
    await session.command("POST", "/timeouts", { script: 900_000 });
    const sql = (query, values = []) => session.sql(query, values);
    await session.waitFor("the database", () => sql("SELECT 1").then(() => true));
    for (const [id, name] of [
      [USER, "Ann"],
      [AI, "Cy"],
    ]) {
      await sql("INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES (?, 1, ?, 'Someone.', '[]', '')", [id, name]);
    }
    await insertPreset(session, { id: PRESET, url: "http://127.0.0.1:9", name: "Bench", model: "m" });
    await session.execute("localStorage.setItem('settings', JSON.stringify({ preset: arguments[0] }))", [PRESET]);
    await sql(
      "INSERT INTO chats (id, last_update, name, user_character, characters, lore, instruction, create_date, messages, archived, total_tokens) VALUES (?, 1, 'Scroll', ?, ?, '[]', NULL, 1, ?, 0, 0)",
      [CHAT, USER, JSON.stringify([USER, AI]), JSON.stringify(messages)],
    );
    const processes = webkitProcesses(session.driver.pid);
    const { web } = processes;

    await session.navigate(`${pageOrigin}/about`);
    await session.waitFor("the page", () => session.execute("return document.querySelector('main h1') !== null"));
    if (AVATARS) {
      // Straight into the page's thumbnail cache, where saving a character with an avatar puts it.
      await session.run(
        `${avatarScript}
        const cache = await new Promise((resolve, reject) => {
          const request = indexedDB.open("cache");
          request.onsuccess = () => resolve(request.result);
          request.onerror = () => reject(request.error);
        });
        const pictures = await Promise.all([avatar(30), avatar(200)]);
        const transaction = cache.transaction("thumbnails", "readwrite");
        transaction.objectStore("thumbnails").put(pictures[0], args[0] + "_512");
        transaction.objectStore("thumbnails").put(pictures[1], args[1] + "_512");
        await new Promise((resolve, reject) => {
          transaction.oncomplete = resolve;
          transaction.onerror = () => reject(transaction.error);
        });
        cache.close();`,
        [USER, AI],
      );
    }
    const blank = await idleMemory(web);

    // Within the page, as the reader goes: what the chat leaves behind stays in this document.
    const go = (path) =>
      session.execute(`history.pushState({}, "", arguments[0]); dispatchEvent(new PopStateEvent("popstate", { state: history.state }));`, [path]);
    await go(`/chat/${CHAT}`);
    await session.waitFor("the chat", () =>
      session.execute(
        `const all = document.querySelectorAll("[data-message-id]");
         return all.length === ${MESSAGES} && all[all.length - 1].querySelector(".messageText")?.innerText.includes("(${MESSAGES - 1}.0)");`,
      ),
    );
    const opened = await idleMemory(web);
    const cpuBefore = cpuOfProcesses(processes);
    const threadsBefore = threadCpuMs(web);
    const done = await session.run(scrollScript("[data-role=message-area]"));
    const cpu = cpuSpent(cpuBefore, cpuOfProcesses(processes));
    const threads = threadsSince(web, threadsBefore, cpu.all.web);
    const scrolled = await idleMemory(web);
    const firstShown = await session.execute(`return document.querySelector("[data-message-id]").querySelector(".messageText")?.innerText ?? ""`);
    if (!firstShown.includes("(0.0)")) throw new Error(`the scroll did not reach the first message: ${firstShown}`);

    await go("/about");
    await session.waitFor("the page", () => session.execute("return document.querySelector('main h1') !== null && document.querySelector('[data-message-id]') === null"));
    const closed = await idleMemory(web);
    return { ...done, cpu, threads, opened, scrolled, blank, closed };
  } finally {
    await session.close();
  }
}

const directory = mkdtempSync(join(tmpdir(), "calvora-scroll-"));
const file = join(directory, "chat.html");
writeFileSync(file, staticPage());

const sides = [
  { name: "static page", run: () => bareRound(file, Acceleration.program) },
  { name: "program", run: programRound },
  { name: "static page, WebKit's own acceleration policy", run: () => bareRound(file, Acceleration.webkitDefault) },
];
const rows = new Map(sides.map((side) => [side.name, []]));
const loadBefore = loadAverage();
for (let round = 1; round <= ROUNDS; round += 1) {
  const line = [];
  for (const side of sides) {
    const row = await side.run();
    rows.get(side.name).push(row);
    line.push(`${side.name} ${row.cpu.total.toFixed(0)} ms CPU (web main thread ${row.cpu.main.web.toFixed(0)} ms), ${row.ms.toFixed(0)} ms in ${row.steps} steps (slowest ${row.slowest.toFixed(0)} ms)`);
  }
  console.log(`round ${round}: ${line.join("; ")}; load ${loadAverage()}`);
}

const bare = rows.get("static page");
const program = rows.get("program");
const column = (rowsOf, pick) => rowsOf.map(pick);
const figure = (rowsOf, pick) => median(rowsOf.map(pick));
console.log(`\nscroll a chat of ${MESSAGES} messages from end to start, 1,500-pixel steps; ${ROUNDS} rounds, sides by turns`);
console.log(`median (least–greatest); ratio: each round against the static page of its round; load average before ${loadBefore}, after ${loadAverage()}`);
for (const [label, pick, unit = "ms"] of [
  ["CPU time, every thread of the UI, web and network processes", (row) => row.cpu.total],
  ["  web process, all threads", (row) => row.cpu.all.web],
  ["  web process, main thread", (row) => row.cpu.main.web],
  ["  UI process, all threads", (row) => row.cpu.all.ui],
  ["  UI process, main thread", (row) => row.cpu.main.ui],
  ["  network process, all threads", (row) => row.cpu.all.network],
  ["wall time", (row) => row.ms],
  ["slowest step", (row) => row.slowest],
  // The program's messages are taller than the static page's (a header row, a narrower column), so
  // its scroll takes more steps: per step is the like-for-like figure.
  ["CPU time per step, every thread", (row) => row.cpu.total / row.steps],
  ["steps", (row) => row.steps, "steps"],
]) {
  console.log(`${label}:`);
  for (const side of sides) {
    const mine = column(rows.get(side.name), pick);
    console.log(`    ${side.name}: ${spread(mine)} ${unit}; ratio ${roundRatios(mine, column(bare, pick))}`);
  }
}
console.log("web process CPU time by thread (median ms)");
const threadNames = [...new Set([...rows.values()].flat().flatMap((row) => [...row.threads.keys()]))];
for (const name of threadNames) {
  const each = sides.map((side) => figure(rows.get(side.name), (row) => row.threads.get(name) ?? 0));
  if (Math.max(...each) >= 100) console.log(`  ${name}: ${sides.map((side, index) => `${side.name} ${each[index].toFixed(0)} ms`).join("; ")}`);
}
console.log(`web process memory (aim for the scroll: 1.2x the chat just opened)`);
for (const kind of ["rss", "pss"]) {
  const opened = figure(program, (row) => row.opened[kind]);
  const scrolled = figure(program, (row) => row.scrolled[kind]);
  const blank = figure(program, (row) => row.blank[kind]);
  const closed = figure(program, (row) => row.closed[kind]);
  const name = kind.toUpperCase();
  console.log(`  ${name} after the scroll ${scrolled.toFixed(1)} MiB; just opened ${opened.toFixed(1)} MiB; ratio ${(scrolled / opened).toFixed(2)}x`);
  console.log(`  ${name} after leaving the chat ${closed.toFixed(1)} MiB; the same page before it was opened ${blank.toFixed(1)} MiB; left behind ${(closed - blank).toFixed(1)} MiB`);
  for (const side of sides.filter((each) => each.name !== "program")) {
    const sideOpened = figure(rows.get(side.name), (row) => row.opened[kind]);
    const sideScrolled = figure(rows.get(side.name), (row) => row.scrolled[kind]);
    console.log(`  ${name} ${side.name}: after the scroll ${sideScrolled.toFixed(1)} MiB; just opened ${sideOpened.toFixed(1)} MiB; ratio ${(sideScrolled / sideOpened).toFixed(2)}x`);
  }
}
console.log("growth of resident memory by kind of mapping (median MiB): scroll in the program; scroll in the static page; left behind by the chat");
const kindNames = [...new Set([...program, ...bare].flatMap((row) => [...row.opened.kinds.keys(), ...row.scrolled.kinds.keys()]))];
const grown = (rowsOf, from, to, kind) => figure(rowsOf, (row) => (row[to].kinds.get(kind) ?? 0) - (row[from].kinds.get(kind) ?? 0));
for (const kind of kindNames) {
  const growths = [grown(program, "opened", "scrolled", kind), grown(bare, "opened", "scrolled", kind), grown(program, "blank", "closed", kind)];
  if (growths.some((growth) => Math.abs(growth) >= 1)) console.log(`  ${kind}: ${growths.map((growth) => growth.toFixed(1)).join("; ")}`);
}
