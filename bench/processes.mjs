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
