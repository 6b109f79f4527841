// What the chat-stream benchmarks read from /proc about the processes they start.
import { readFileSync } from "node:fs";

/** Length of a /proc clock tick in milliseconds. */
export const TICK_MS = 1000 / 100;

/** Every process below `pid`, children before their own children. */
export function descendants(pid) {
  try {
    const found = readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
    return found.flatMap((child) => [child, ...descendants(child)]);
  } catch {
    return [];
  }
}

export const command = (pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim();

/** The web process among the processes below `pid`. */
export const webProcessBelow = (pid) => descendants(pid).find((child) => command(child).startsWith("WebKitWebProces"));

/** CPU time in milliseconds (user and system) of a process's main thread. */
export function mainThreadMs(pid) {
  const fields = readFileSync(`/proc/${pid}/task/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) * TICK_MS;
}
