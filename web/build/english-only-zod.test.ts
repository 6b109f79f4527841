import { fileURLToPath } from "node:url";
import { build, type Plugin, type Rollup } from "vite";
import { describe, expect, it } from "vitest";
import { englishOnlyZod } from "./english-only-zod";

const ENTRY = "\0entry";

// An entry that uses the schema library the way the page does, through its whole namespace.
const entry: Plugin = {
  name: "entry",
  resolveId: (source) => (source === ENTRY ? ENTRY : null),
  load: (id) =>
    id === ENTRY
      ? 'import { z } from "zod"; export const locales = Object.keys(z.locales); export const message = z.string().safeParse(1).error.issues[0].message;'
      : null,
};

async function bundle(plugins: Plugin[]): Promise<string> {
  const output = (await build({
    root: fileURLToPath(new URL("..", import.meta.url)),
    configFile: false,
    logLevel: "silent",
    build: { write: false, minify: false, rollupOptions: { input: ENTRY, preserveEntrySignatures: "strict" } },
    plugins: [...plugins, entry],
  })) as Rollup.RollupOutput;
  return output.output.filter((file) => file.type === "chunk").map((file) => file.code).join("\n");
}

describe("englishOnlyZod", () => {
  it("leaves the other languages' messages out of the bundle and keeps the English ones", async () => {
    const [plain, english] = await Promise.all([bundle([]), bundle([englishOnlyZod()])]);
    expect(plain).toContain("Ungültige Eingabe");
    expect(english).not.toContain("Ungültige Eingabe");
    expect(english).toContain("Invalid input: expected");
    expect(english.length).toBeLessThan(plain.length - 100_000);
    // Two bundles of the whole library take a while on a busy machine.
  }, 90_000);
});
