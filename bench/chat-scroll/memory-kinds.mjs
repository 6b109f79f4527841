// Splits a process's resident memory by the kind of mapping that holds it, from /proc/<pid>/smaps.
import { readFileSync } from "node:fs";

// glibc gives each thread arena a block of this size, aligned to it; the part not yet used stays
// mapped without access.
const ARENA_BLOCK = 64n * 1024n * 1024n;

function mappings(pid) {
  const found = [];
  let current;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const header = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (header !== null) {
      current = { start: BigInt(`0x${header[1]}`), end: BigInt(`0x${header[2]}`), perms: header[3], path: header[4], rss: 0 };
      found.push(current);
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss !== null && current !== undefined) current.rss = Number(rss[1]);
  }
  return found;
}

/** Anonymous mappings that make up glibc's thread arenas: whole aligned blocks ending in a mapping without access. */
function arenaMappings(anonymous) {
  const inArena = new Set();
  const byStart = new Map(anonymous.map((mapping) => [mapping.start, mapping]));
  for (const first of anonymous) {
    if (first.start % ARENA_BLOCK !== 0n) continue;
    const block = [first];
    let last = first;
    while (last.end < first.start + ARENA_BLOCK && byStart.has(last.end)) {
      last = byStart.get(last.end);
      block.push(last);
    }
    if (last.end === first.start + ARENA_BLOCK && last.perms.startsWith("---")) for (const mapping of block) inArena.add(mapping);
  }
  return inArena;
}

function kindOf(mapping, inArena) {
  const { path } = mapping;
  if (path === "[heap]") return "malloc, main arena";
  if (path === "") return inArena.has(mapping) ? "malloc, thread arenas" : "other anonymous (JS and engine heaps, stacks)";
  if (path.startsWith("[")) return "other anonymous (JS and engine heaps, stacks)";
  if (path.startsWith("/memfd:") || path.startsWith("/dev/shm/")) return "shared memory";
  if (/\.(ttf|otf|ttc|pfb|woff2?)$/i.test(path) || path.includes("/fonts/")) return "font files";
  if (/\.so(\.|$)/.test(path)) return "libraries";
  return "other files";
}

/** Resident KiB of process `pid` by kind of mapping. */
export function residentByKind(pid) {
  const all = mappings(pid);
  const inArena = arenaMappings(all.filter((mapping) => mapping.path === ""));
  const byKind = new Map();
  for (const mapping of all) {
    const kind = kindOf(mapping, inArena);
    byKind.set(kind, (byKind.get(kind) ?? 0) + mapping.rss);
  }
  return byKind;
}
