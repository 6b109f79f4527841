import { existsSync, readFileSync } from "node:fs";
import { dirname, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

// The pages a start can land on load with it, before anything shows. The model client and the
// template engine are large and only a chat needs them, so no start page may reach them through its
// static imports (a dynamic import loads when used, and type imports vanish in the build).
const pageRoot = import.meta.dirname;
const START_PAGES = ["pages/GettingStartedPage.vue", "chat/ChatListPage.vue", "library/CharacterListPage.vue", "instruct/InstructChatListPage.vue"];
const CHAT_ONLY = ["connections/requests.ts", "liquid.ts"];
// What every start shows until the library is open, then the two pages the start redirect leads to:
// none of it checks a record, so the validation library loads only with the first write.
const FIRST_SCREEN = ["main.ts", "data/database.ts", "pages/GettingStartedPage.vue", "chat/ChatListPage.vue"];

// The routes marked `libraryOnly` (the start redirect in the router, the getting-started page) go on
// before the query builder has loaded: the database module awaits at load, and a second importer could
// get it before its wait is over, so they must not reach it.
const LIBRARY_ONLY = ["router.ts", "pages/GettingStartedPage.vue"];
const QUERY_BUILDER = ["data/database.ts", "data/open-database.ts", "data/query-builder.ts", "data/schema.ts"];

function resolveModule(from: string, specifier: string): string | undefined {
  const base = resolve(dirname(from), specifier);
  return [base, `${base}.ts`, `${base}/index.ts`].find((path) => existsSync(path) && /\.(ts|vue)$/.test(path));
}

function staticImports(file: string): string[] {
  const text = readFileSync(file, "utf8");
  const specifiers = [...text.matchAll(/^\s*import\s+(?!type\s)(?:[^"';]*?\sfrom\s*)?["'](\.{1,2}\/[^"']+)["']/gm)].map((match) => match[1]);
  return specifiers.flatMap((specifier) => resolveModule(file, specifier) ?? []);
}

function staticClosure(start: string): Set<string> {
  const seen = new Set<string>();
  const pending = [resolve(pageRoot, start)];
  while (pending.length > 0) {
    const file = pending.pop()!;
    if (seen.has(file)) continue;
    seen.add(file);
    pending.push(...staticImports(file));
  }
  return new Set([...seen].map((file) => relative(pageRoot, file)));
}

function importsValidation(file: string): boolean {
  const text = readFileSync(resolve(pageRoot, file), "utf8");
  return /^\s*import\s+(?!type\s)[^;]*?\sfrom\s*["'](zod|drizzle-zod|\.{1,2}\/(\.\.\/)*(data\/)?record-schemas)["']/m.test(text);
}

describe("pages a start can land on", () => {
  it.each(START_PAGES)("%s does not load the model client or the template engine", (page) => {
    const closure = staticClosure(page);
    expect(closure.size).toBeGreaterThan(3);
    expect(CHAT_ONLY.filter((module) => closure.has(module))).toEqual([]);
  });

  it.each(FIRST_SCREEN)("%s does not load the record schemas or the validation library", (start) => {
    const closure = staticClosure(start);
    expect(closure.size).toBeGreaterThan(1);
    expect([...closure].filter(importsValidation)).toEqual([]);
  });

  it.each(LIBRARY_ONLY)("%s does not reach the database module or the query builder", (start) => {
    const closure = staticClosure(start);
    expect(closure.has("data/library-ready.ts")).toBe(true);
    expect(QUERY_BUILDER.filter((module) => closure.has(module))).toEqual([]);
  });

  it("the check finds the validation library where a write needs it", () => {
    expect(["connections/preset-form.ts", "data/record-schemas.ts"].map(importsValidation)).toEqual([true, true]);
  });

  it("the chat page does load them, so the walk finds what it looks for", () => {
    const closure = staticClosure("chat/ChatPage.vue");
    expect(CHAT_ONLY.filter((module) => closure.has(module))).toEqual(CHAT_ONLY);
  });
});
