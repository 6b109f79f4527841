// What the benchmarks read from /proc about the processes they start.
import { readdirSync, readFileSync } from "node:fs";

/** Length of a /proc clock tick in milliseconds. */
export const TICK_MS = 1000 / 100;

/** `pid` and every process below it, each before its own children. */
export function processTree(pid) {
  let children = [];
  try {
    children = readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    // Gone meanwhile.
  }
  return [pid, ...children.flatMap(processTree)];
}

export const command = (pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim();

/** The one web process among `pid` and the processes below it. */
export function webProcessBelow(pid) {
  const found = processTree(pid).filter((each) => {
    try {
      return command(each).startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
  if (found.length !== 1) throw new Error(`expected one web process under ${pid}, found ${found.length}`);
  return found[0];
}

/** Clock ticks (user and system) counted in a /proc stat file. */
export function cpuTicks(statPath) {
  const fields = readFileSync(statPath, "utf8").split(") ")[1].split(" ");
  return Number(fields[11]) + Number(fields[12]);
}

/** CPU time in milliseconds (user and system) of a whole process, all its threads. */
export const processCpuMs = (pid) => cpuTicks(`/proc/${pid}/stat`) * TICK_MS;

/** CPU time in milliseconds (user and system) of each kind of thread of a process, by thread name without its number. */
export function threadCpuMs(pid) {
  const byName = new Map();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${task}/comm`, "utf8").trim().replace(/[\s#:]*\d+$/, "");
      const label = task === String(pid) ? "main thread" : name;
      byName.set(label, (byName.get(label) ?? 0) + cpuTicks(`/proc/${pid}/task/${task}/stat`) * TICK_MS);
    } catch {
      // Ended meanwhile.
    }
  }
  return byName;
}

/** CPU time in milliseconds (user and system) of a process's main thread. */
export const mainThreadMs = (pid) => cpuTicks(`/proc/${pid}/task/${pid}/stat`) * TICK_MS;

/** A reader of a process's memory summary: the named field of smaps_rollup in KiB. */
export function memorySummary(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  return (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(rollup)[1]);
}

/** The parent of process `pid`. */
const parentOf = (pid) => Number(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[1]);

/**
 * The three processes of a WebKit program among `pid` and the processes below it (started directly,
 * through a wrapper or by a driver): the UI process (the web process's parent), the web process and the
 * network process.
 */
export function webkitProcesses(pid) {
  const web = webProcessBelow(pid);
  const network = processTree(pid).find((each) => {
    try {
      return command(each).startsWith("WebKitNetworkPr");
    } catch {
      return false;
    }
  });
  if (network === undefined) throw new Error(`no network process under ${pid}`);
  return { ui: parentOf(web), web, network };
}

/**
 * CPU time in milliseconds (user and system) of the three processes: `total` counts every thread of
 * each (ended threads included), `main` each one's main thread, `all` each one's threads together.
 */
export function cpuOfProcesses(processes) {
  const all = {};
  const main = {};
  for (const [role, pid] of Object.entries(processes)) {
    all[role] = processCpuMs(pid);
    main[role] = mainThreadMs(pid);
  }
  return { total: Object.values(all).reduce((sum, ms) => sum + ms, 0), all, main };
}

/** What the three processes spent between two readings of `cpuOfProcesses`. */
export function cpuSpent(before, after) {
  const each = (field) => Object.fromEntries(Object.keys(after[field]).map((role) => [role, after[field][role] - before[field][role]]));
  return { total: after.total - before.total, all: each("all"), main: each("main") };
}

/** Resident, proportional and private memory of the processes `pids` together, in MiB. */
export function memoryOfProcesses(pids) {
  const sum = { rss: 0, pss: 0, private: 0 };
  for (const pid of pids) {
    const field = memorySummary(pid);
    sum.rss += field("Rss");
    sum.pss += field("Pss");
    sum.private += field("Private_Clean") + field("Private_Dirty");
  }
  return { rss: sum.rss / 1024, pss: sum.pss / 1024, private: sum.private / 1024 };
}

/** The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them. */
export const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

/** "median (min–max)" of `values`, each with `digits` decimals. */
export function spread(values, digits = 0) {
  const fixed = (value) => value.toFixed(digits);
  return `${fixed(median(values))} (${fixed(Math.min(...values))}–${fixed(Math.max(...values))})`;
}

/** Each round's ratio of `values` to the same round's `baselines`, as "median (min–max)x". */
export const roundRatios = (values, baselines) => `${spread(values.map((value, index) => value / baselines[index]), 2)}x`;
