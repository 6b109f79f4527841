// Not a test: builds a package of CHARACTERS characters, each with a 1 MB avatar, and reads it back.
// Each step (chosen by PACKAGE_BENCH_STEP) prints its time and its peak resident memory above the
// process's size before it, beside the package's size. Baseline in the same run: encoding the same
// records as JSON text and UTF-8 bytes, the least any writer must do; ratios are against it.
import { randomBytes } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { it } from "vitest";
import type { Character } from "../../web/data/schema";
import { buildRpkg, parseRpkg } from "../../web/exchange/rpkg";

const CHARACTERS = Number(process.env.PACKAGE_CHARACTERS ?? 100);
const STEP = process.env.PACKAGE_BENCH_STEP ?? "build";
const FILE = process.env.PACKAGE_BENCH_FILE ?? "/tmp/calvora-bench.rpkg";
const BASELINE_FILE = `${FILE}.baseline-ms`;
const AVATAR_BYTES = 1024 * 1024;
const MIB = 1024 * 1024;

function characters(): Character[] {
  return Array.from({ length: CHARACTERS }, (_, index) => ({
    id: `bench${String(index).padStart(6, "0")}`,
    lastUpdate: index,
    name: `Character ${index}`,
    definition: "A definition of some length. ".repeat(40),
    greetings: ["Hello there.", "Good evening."],
    tagline: "A tagline",
    creatorNotes: null,
    // Compressed pictures do not deflate further; random bytes behave the same.
    avatar: `data:image/webp;base64,${randomBytes((AVATAR_BYTES * 3) / 4).toString("base64")}`,
  }));
}

function measure<T>(step: () => T): { result: T; ms: number; peakMiB: number } {
  const before = process.memoryUsage().rss;
  const began = performance.now();
  const result = step();
  const ms = performance.now() - began;
  // maxRSS is in KiB and only grows: the step's own peak, as it ran last.
  const peakMiB = (process.resourceUsage().maxRSS * 1024 - before) / MIB;
  return { result, ms, peakMiB };
}

function report(name: string, step: { ms: number; peakMiB: number }, baselineMs: number, extra = ""): void {
  const ratio = (step.ms / baselineMs).toFixed(2);
  console.log(`step ${name.padEnd(22)} ${step.ms.toFixed(0).padStart(6)} ms  ×${ratio.padStart(5)}  peak +${step.peakMiB.toFixed(0)} MiB${extra}`);
}

it("package of characters with 1 MB avatars", () => {
  if (STEP === "parse") {
    const bytes = new Uint8Array(readFileSync(FILE));
    const read = measure(() => parseRpkg(bytes));
    report("parseRpkg", read, Number(readFileSync(BASELINE_FILE, "utf8")), `  (${read.result.characters.length} characters read)`);
    return;
  }
  const records = characters();
  if (STEP === "baseline") {
    const encoded = measure(() => records.map((record) => new TextEncoder().encode(JSON.stringify(record, null, 2))));
    writeFileSync(BASELINE_FILE, String(encoded.ms));
    const jsonMiB = encoded.result.reduce((sum, bytes) => sum + bytes.length, 0) / MIB;
    report("baseline: JSON + UTF-8", encoded, encoded.ms, `  (${CHARACTERS} characters, ${jsonMiB.toFixed(1)} MiB of JSON)`);
    return;
  }
  const built = measure(() => buildRpkg({ characters: records }));
  writeFileSync(FILE, built.result);
  report("buildRpkg", built, Number(readFileSync(BASELINE_FILE, "utf8")));
  console.log(`package ${(built.result.length / MIB).toFixed(1)} MiB`);
});
