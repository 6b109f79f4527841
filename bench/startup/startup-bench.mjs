// Not a test: measures how fast the real program shows its first page and how much memory it holds
// at idle, against a bare WebKitGTK window showing a small page, started in the same run.
// Start: from the moment the process is started (stamp-exec.sh) to the first page's content on
// screen (the page's "calvora:first-page" mark, set in the frame that paints it), against the bare
// window's first contentful paint. The part of each that follows the page's navigation start (the page
// itself, without starting processes) is printed too, and the ratio of each round against its own bare
// window, since a shared machine's load shifts from round to round. Memory: what the UI, web and network processes together hold
// resident once they have gone idle. Medians of ROUNDS rounds.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { cpuTicks, memorySummary, processTree } from "../processes.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const bareWindow = process.env.BARE_WINDOW;
const stampExec = join(import.meta.dirname, "stamp-exec.sh");
const stampDir = mkdtempSync(join(tmpdir(), "calvora-startup-"));
let stamps = 0;

// The program measured: CALVORA_BINARY when given (another build, to compare in one session), else
// this tree's build. The harness starts it through the stamping wrapper.
const givenProgram = process.env.CALVORA_BINARY;
process.env.CALVORA_BINARY = stampExec;
// Every profile of the program is new, its cache directory included, but the GL shader cache is the
// user's, shared by every program (as the bare window, started in the user's environment, uses it):
// without this, each first start would also count compiling the renderer's shaders.
process.env.MESA_SHADER_CACHE_DIR ??= join(process.env.XDG_CACHE_HOME ?? join(homedir(), ".cache"), "mesa_shader_cache");
const { launch, makeProfile, programPath: wrapperPath, repoRoot } = await import("../../tests/e2e/harness.mjs");
const program = givenProgram ?? join(repoRoot, "build/native/src/shell/calvora");
if (wrapperPath !== stampExec || !existsSync(program)) throw new Error(`build the program first (${program})`);

function stampEnv(target) {
  const file = join(stampDir, `start-${stamps++}`);
  return { file, env: { START_STAMP: file, STAMP_PROGRAM: target } };
}

const readStamp = (file) => Number(readFileSync(file, "utf8").trim());

function treeCpuTicks(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      ticks += cpuTicks(`/proc/${pid}/stat`);
    } catch {
      // Gone meanwhile.
    }
  }
  return ticks;
}

// Resident memory, and the part of it that no other process shares (shared libraries count in full in
// the first figure and not at all in the second; the proportional share would depend on what else runs).
function memoryMiB(pids) {
  let rssKiB = 0;
  let privateKiB = 0;
  for (const pid of pids) {
    const field = memorySummary(pid);
    rssKiB += field("Rss");
    privateKiB += field("Private_Clean") + field("Private_Dirty");
  }
  return { rss: rssKiB / 1024, private: privateKiB / 1024 };
}

// Idle: all three processes are up and none of them used the processor for a whole second.
async function idleMemory(pid) {
  const deadline = Date.now() + 120_000;
  let last = -1;
  for (;;) {
    if (Date.now() > deadline) throw new Error("the processes never went idle");
    await delay(1000);
    const pids = processTree(pid);
    const ticks = treeCpuTicks(pids);
    if (pids.length >= 3 && ticks === last) return memoryMiB(pids);
    last = ticks;
  }
}

function start(env, args = []) {
  const child = spawn(stampExec, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return { child, exited, output: () => output };
}

async function stop({ child, exited }) {
  child.kill("SIGTERM");
  await Promise.race([exited, delay(10_000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  await exited;
}

async function bareRound() {
  const { file, env } = stampEnv(bareWindow);
  const run = start(env);
  const deadline = Date.now() + 60_000;
  let paint;
  while ((paint = /first-contentful-paint ([\d.]+) ([\d.]+)/.exec(run.output())) === null) {
    if (Date.now() > deadline) throw new Error(`the bare window painted nothing: ${run.output()}`);
    await delay(20);
  }
  const firstPaint = Number(paint[1]) - readStamp(file);
  const memory = await idleMemory(run.child.pid);
  await stop(run);
  return { firstPaint, fromNavigation: Number(paint[2]), memory };
}

async function programStart(profile) {
  const { file, env } = stampEnv(program);
  const session = await launch({ profile, env });
  try {
    const marks = await session.run(`
      while (performance.getEntriesByName("calvora:first-page").length === 0) await new Promise((resolve) => setTimeout(resolve, 20));
      const at = (entry) => performance.timeOrigin + entry.startTime;
      const page = performance.getEntriesByName("calvora:first-page")[0];
      return { page: at(page), paint: at(performance.getEntriesByName("first-contentful-paint")[0]), fromNavigation: page.startTime };`);
    const started = readStamp(file);
    return { firstPage: marks.page - started, firstPaint: marks.paint - started, fromNavigation: marks.fromNavigation };
  } finally {
    await session.close();
  }
}

async function programMemory(profile) {
  const { env } = stampEnv(program);
  const run = start({ ...profile.env, ...env });
  try {
    return await idleMemory(run.child.pid);
  } finally {
    await stop(run);
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const rows = { bare: [], bareNavigation: [], fresh: [], existing: [], bareMemory: [], freshMemory: [], existingMemory: [] };
for (let round = 1; round <= ROUNDS; round++) {
  const bare = await bareRound();
  rows.bare.push(bare.firstPaint);
  rows.bareNavigation.push(bare.fromNavigation);
  rows.bareMemory.push(bare.memory);

  const measured = makeProfile();
  rows.freshMemory.push(await programMemory(measured));
  const timed = makeProfile();
  rows.fresh.push(await programStart(timed));
  rows.existing.push(await programStart(timed));
  rows.existingMemory.push(await programMemory(measured));
  console.log(
    `round ${round}: bare ${bare.firstPaint.toFixed(0)} ms; fresh ${rows.fresh.at(-1).firstPage.toFixed(0)} ms; existing ${rows.existing.at(-1).firstPage.toFixed(0)} ms`,
  );
}

const bareStart = median(rows.bare);
const ratio = (value, base) => `${(value / base).toFixed(2)}x`;
console.log(`\nmedians of ${ROUNDS} rounds`);
console.log(`bare window, process start to first contentful paint: ${bareStart.toFixed(0)} ms`);
for (const kind of ["fresh", "existing"]) {
  const page = median(rows[kind].map((row) => row.firstPage));
  const paint = median(rows[kind].map((row) => row.firstPaint));
  const roundRatio = median(rows[kind].map((row, index) => row.firstPage / rows.bare[index]));
  console.log(
    `program (${kind} profile), process start to the first page's content: ${page.toFixed(0)} ms, ${ratio(page, bareStart)}; median of the rounds' own ratios ${roundRatio.toFixed(2)}x (first paint ${paint.toFixed(0)} ms)`,
  );
}
const bareNavigation = median(rows.bareNavigation);
console.log(`from navigation start: bare window's first contentful paint ${bareNavigation.toFixed(0)} ms; program's first page ${["fresh", "existing"].map((kind) => `${median(rows[kind].map((row) => row.fromNavigation)).toFixed(0)} ms (${kind})`).join(", ")}`);
const bareRss = median(rows.bareMemory.map((row) => row.rss));
const barePrivate = median(rows.bareMemory.map((row) => row.private));
console.log(`bare window, idle memory of its three processes: ${bareRss.toFixed(1)} MiB resident (${barePrivate.toFixed(1)} MiB private)`);
for (const kind of ["fresh", "existing"]) {
  const rss = median(rows[`${kind}Memory`].map((row) => row.rss));
  const own = median(rows[`${kind}Memory`].map((row) => row.private));
  console.log(`program (${kind} profile), idle memory of its three processes: ${rss.toFixed(1)} MiB resident, ${ratio(rss, bareRss)} (${own.toFixed(1)} MiB private, ${ratio(own, barePrivate)})`);
}
