import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

// Shared code depends only downward: it never reaches into a feature folder, and the two kinds of
// chat meet only in `conversation/`.
const pageRoot = import.meta.dirname;
const features = ["chat", "instruct", "library", "connections", "exchange", "account"];
const entryModules = new Set(["router.ts", "main.ts"]);
const forbiddenPairs: Record<string, string[]> = { chat: ["instruct"], instruct: ["chat"] };

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return entry.name === "node_modules" || entry.name === "dist" ? [] : sourceFiles(path);
    return /\.(ts|vue)$/.test(entry.name) ? [path] : [];
  });
}

function topFolder(path: string): string {
  const parts = relative(pageRoot, path).split("/");
  return parts.length > 1 ? parts[0] : "";
}

function importedFolders(file: string): string[] {
  const text = readFileSync(file, "utf8");
  const specifiers = [...text.matchAll(/(?:from|import)\s*\(?\s*["'](\.{1,2}\/[^"']+)["']/g)].map((match) => match[1]);
  return specifiers.map((specifier) => topFolder(resolve(dirname(file), specifier)));
}

describe("import boundaries", () => {
  it("keeps shared code out of feature folders and the two chats out of each other", () => {
    const violations: string[] = [];
    for (const file of sourceFiles(pageRoot)) {
      const from = topFolder(file);
      const name = relative(pageRoot, file);
      // Tests and their doubles may exercise them together with the features that use them.
      const sharedAllowed = (from === "" && entryModules.has(name)) || from === "test-support" || name.endsWith(".test.ts");
      const forbidden = features.includes(from) ? (forbiddenPairs[from] ?? []) : sharedAllowed ? [] : features;
      for (const to of importedFolders(file)) {
        if (forbidden.includes(to)) violations.push(`${name} imports ${to}/`);
      }
    }
    expect(violations).toEqual([]);
  });
});
