// Not a test: measures how fast the real program shows its first page and how much memory it holds
// at idle, against a bare WebKitGTK window with the program's view settings showing a small page, the
// two started by turns (bare window, program with a new profile, program with that profile again, and
// the bare window with WebKit's own hardware-acceleration policy, round after round).
// Start: from the moment the process is started (stamp-exec.sh) to the settled screen: the first frame
// the X server shows of the window that is the same as the window's last (screen-frames.c), so that a
// first page that fades in counts until it is there, and both sides end at the same kind of event.
// Memory: what the UI, web and network processes together hold once they have gone idle. Medians with
// their least and greatest, and each round's ratio to the same round's bare window.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { Acceleration, accelerationArguments, bareWindow } from "../bare-window.mjs";
import { residentByKind } from "../chat-scroll/memory-kinds.mjs";
import { cpuTicks, loadAverage, median, memoryOfProcesses, processTree, roundRatios, spread, webkitProcesses } from "../processes.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const stampExec = join(import.meta.dirname, "stamp-exec.sh");
const screenFrames = join(import.meta.dirname, "../../build/native/src/shell/calvora_screen_frames");
const stampDir = mkdtempSync(join(tmpdir(), "calvora-startup-"));
let stamps = 0;

// Every profile of the program is new, its cache directory included, but the GL shader cache is the
// user's, shared by every program (as the bare window, started in the user's environment, uses it):
// without this, each first start would also count compiling the renderer's shaders.
process.env.MESA_SHADER_CACHE_DIR ??= join(process.env.XDG_CACHE_HOME ?? join(homedir(), ".cache"), "mesa_shader_cache");
const { makeProfile, repoRoot } = await import("../../tests/e2e/harness.mjs");
// The program measured: CALVORA_BINARY when given (another build, to compare in one session), else
// this tree's build.
const program = process.env.CALVORA_BINARY ?? join(repoRoot, "build/native/src/shell/calvora");
for (const needed of [program, bareWindow, screenFrames]) if (!existsSync(needed)) throw new Error(`build it first: ${needed}`);

// Every frame the X server shows of a top-level window, for the whole run.
const frames = [];
const watcher = spawn(screenFrames, [], { stdio: ["ignore", "pipe", "inherit"] });
let watcherOutput = "";
watcher.stdout.on("data", (chunk) => {
  watcherOutput += chunk;
  const lines = watcherOutput.split("\n");
  watcherOutput = lines.pop();
  for (const line of lines) {
    const frame = /^frame ([\d.]+) (\d+) (\w+)$/.exec(line);
    if (frame !== null) frames.push({ at: Number(frame[1]), window: frame[2], hash: frame[3] });
  }
});
await new Promise((resolve, reject) => {
  watcher.stdout.once("data", resolve);
  watcher.once("exit", () => reject(new Error("the frame watcher ended")));
});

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

// Idle: all three processes are up and none of them used the processor for a whole second.
async function idleMemory(pid) {
  const deadline = Date.now() + 120_000;
  let last = -1;
  for (;;) {
    if (Date.now() > deadline) throw new Error("the processes never went idle");
    await delay(1000);
    const pids = processTree(pid);
    const ticks = treeCpuTicks(pids);
    if (pids.length >= 3 && ticks === last) {
      // Where it is held: each process apart, and the web process by kind of mapping.
      const processes = webkitProcesses(pid);
      const each = Object.fromEntries(Object.entries(processes).map(([role, one]) => [role, memoryOfProcesses([one])]));
      return { ...memoryOfProcesses(pids), each, webKinds: residentByKind(processes.web) };
    }
    last = ticks;
  }
}

// The window's frames since `since`: the first frame, and the first that shows what the window's last
// frame shows. Read once the processes have gone idle, when the page has long been drawn, since on a
// busy machine the empty window and the page can be seconds apart.
function settledScreen(since) {
  const shown = frames.filter((frame) => frame.at >= since);
  if (shown.length === 0) throw new Error("the window showed no frame");
  const window = shown.at(-1).window;
  const ofWindow = shown.filter((frame) => frame.window === window);
  const last = ofWindow.at(-1).hash;
  return { firstFrame: ofWindow[0].at, settled: ofWindow.find((frame) => frame.hash === last).at, frames: ofWindow };
}

function start(target, args, env = {}) {
  const file = join(stampDir, `start-${stamps++}`);
  const child = spawn(stampExec, args, {
    env: { ...process.env, ...env, START_STAMP: file, STAMP_PROGRAM: target },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return { child, exited, output: () => output, started: () => Number(readFileSync(file, "utf8").trim()) };
}

async function stop({ child, exited }) {
  child.kill("SIGTERM");
  await Promise.race([exited, delay(10_000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  await exited;
}

async function measuredStart(target, args, env) {
  const since = Date.now();
  const run = start(target, args, env);
  try {
    const memory = await idleMemory(run.child.pid);
    const screen = settledScreen(since);
    const started = run.started();
    // FRAMES=1 shows each start's frames, to see what the end mark is.
    if (process.env.FRAMES === "1") console.log(screen.frames.map((frame) => `${(frame.at - started).toFixed(0)} ms ${frame.hash}`).join("; "));
    return { settled: screen.settled - started, firstFrame: screen.firstFrame - started, memory };
  } finally {
    await stop(run);
  }
}

const sides = [
  { name: "bare window", run: () => measuredStart(bareWindow, accelerationArguments(Acceleration.program)) },
  { name: "program, new profile", run: (round) => measuredStart(program, [], (round.profile = makeProfile()).env) },
  { name: "program, same profile again", run: (round) => measuredStart(program, [], round.profile.env) },
  // Composited through GL, its page's frames reach the X server in a way the watcher does not see (it
  // reports the empty window only): only its memory is a figure.
  { name: "bare window, WebKit's own acceleration policy", run: () => measuredStart(bareWindow, accelerationArguments(Acceleration.webkitDefault)), memoryOnly: true },
];
const rows = new Map(sides.map((side) => [side.name, []]));
const loadBefore = loadAverage();
try {
  for (let number = 1; number <= ROUNDS; number++) {
    const round = {};
    const line = [];
    for (const side of sides) {
      const row = await side.run(round);
      rows.get(side.name).push(row);
      if (!side.memoryOnly) line.push(`${side.name} ${row.settled.toFixed(0)} ms`);
    }
    console.log(`round ${number}: ${line.join("; ")}; load ${loadAverage()}`);
  }
} finally {
  watcher.kill("SIGTERM");
}

const bare = rows.get(sides[0].name);
const column = (rowsOf, pick) => rowsOf.map(pick);
console.log(`\n${ROUNDS} rounds, sides by turns; median (least–greatest); load average before ${loadBefore}, after ${loadAverage()}`);
console.log("process start to the settled screen (the window's first frame in brackets); ratio: each round against its bare window");
for (const side of sides.filter((each) => !each.memoryOnly)) {
  const mine = rows.get(side.name);
  console.log(
    `  ${side.name}: ${spread(column(mine, (row) => row.settled))} ms (first frame ${spread(column(mine, (row) => row.firstFrame))} ms); ratio ${roundRatios(column(mine, (row) => row.settled), column(bare, (row) => row.settled))}`,
  );
}
console.log("idle memory of the three processes together (UI, web, network), MiB; ratio: each round against its bare window");
for (const side of sides) {
  const mine = rows.get(side.name);
  const kinds = ["pss", "private", "rss"].map(
    (kind) => `${kind.toUpperCase()} ${spread(column(mine, (row) => row.memory[kind]), 1)}, ${roundRatios(column(mine, (row) => row.memory[kind]), column(bare, (row) => row.memory[kind]))}`,
  );
  console.log(`  ${side.name}: ${kinds.join("; ")}`);
}
console.log("where it is held: private MiB of each process, and the web process's resident MiB by kind of mapping (medians)");
const compared = [sides[0], sides[1]];
for (const role of ["ui", "web", "network"]) {
  console.log(`  ${role} process private: ${compared.map((side) => `${side.name} ${median(column(rows.get(side.name), (row) => row.memory.each[role].private)).toFixed(1)}`).join("; ")}`);
}
const kinds = [...new Set(compared.flatMap((side) => rows.get(side.name).flatMap((row) => [...row.memory.webKinds.keys()])))];
for (const kind of kinds) {
  const each = compared.map((side) => median(column(rows.get(side.name), (row) => (row.memory.webKinds.get(kind) ?? 0) / 1024)));
  if (Math.max(...each) >= 1) console.log(`  web process ${kind}: ${compared.map((side, index) => `${side.name} ${each[index].toFixed(1)}`).join("; ")}`);
}
