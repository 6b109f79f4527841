// @vitest-environment happy-dom
import "fake-indexeddb/auto";
import { createPinia, setActivePinia } from "pinia";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startHubServer, type HubServer } from "../../tests/servers/hub-server.mjs";
import type { HostEvent, InvokeOptions } from "../bridge";
import { buildRpkg } from "../exchange/rpkg";
import { setServiceHosts } from "../service-hosts";
import { pngBytes } from "../test-support/image-host-standin";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";

// The host's deep-link service answers the start-up list and hands events to the one listener.
const links = vi.hoisted(() => ({
  startup: null as string[] | null,
  listener: undefined as ((event: HostEvent<string[]>) => void) | undefined,
}));
vi.mock("../bridge", async () => {
  const { imageHostBridge } = await import("../test-support/image-host-standin");
  return {
    invoke: (command: string, args?: Record<string, unknown>, options?: InvokeOptions) =>
      command === "plugin:deep-link|get_current" ? Promise.resolve(links.startup) : imageHostBridge.invoke(command, args, options),
    listen: async (event: string, handler: (event: HostEvent<string[]>) => void) => {
      if (event === "deep-link://new-url") links.listener = handler;
      return 1;
    },
  };
});

const host = new SqlHostStandin();
useSqlHostStandin(host);
const { characterRepository, loreRepository } = await import("../data/database");
const { getThumbnail } = await import("../data/thumbnails");
const { makeAvatarThumbnail } = await import("../library/avatar");
const { handleDeepLink, initDeepLinks, readCapped } = await import("./deep-links");
const { avatarDataUrl } = await import("../data/avatar-url");
const { loreInsertSchema } = await import("../data/record-schemas");

let hub: HubServer;
let toasts: string[];
let pushes: unknown[];

const context = () => ({
  router: { push: async (to: unknown) => void pushes.push(to) },
  toast: { success: (message: string) => void toasts.push(`success: ${message}`), error: (message: string) => void toasts.push(`error: ${message}`) },
  characters: characterRepository,
  lore: loreRepository,
  makeThumbnail: makeAvatarThumbnail,
});

function packageCharacter(id: string, name: string, avatar: string | null = null) {
  return { id, lastUpdate: 1700000000000, name, definition: `${name} is here.`, greetings: ["Hi"], tagline: "tag", avatar };
}

beforeAll(async () => {
  hub = await startHubServer({ allowedOrigins: [location.origin] });
  setServiceHosts({ api: hub.url, generation: hub.generationUrl, site: "http://127.0.0.1:9" });
});

afterAll(async () => {
  await hub.close();
  host.dispose();
});

beforeEach(() => {
  setActivePinia(createPinia());
  toasts = [];
  pushes = [];
  links.startup = null;
  links.listener = undefined;
});

/** The problems of a validation failure's own message, which is their JSON list with two spaces of indentation. */
function validationProblems(toast: string): { path: unknown[]; message: string }[] {
  const text = toast.replace(/^error: Import failed: /, "");
  const problems = JSON.parse(text) as { path: unknown[]; message: string }[];
  expect(text).toBe(JSON.stringify(problems, null, 2));
  return problems.map(({ path, message }) => ({ path, message }));
}

const hubRequests = () => hub.requestsOf("character").length + hub.requestsOf("lore").length;
const characterCount = async (id: string) =>
  host.connection().prepare("SELECT count(*) AS n FROM characters WHERE id = ?").get(id) as { n: number };

describe("links that name nothing to import", () => {
  it.each([
    "calvora://other/character/abcdefgh123",
    "calvora://import/character",
    "calvora://import/",
    "calvora://import/Character/abcdefgh123",
    "calvora://IMPORT/character/abcdefgh123",
    "calvora://import/template/abcdefgh123",
  ])("%s does nothing and shows nothing", async (url) => {
    const before = hubRequests();
    await handleDeepLink(url, context());
    expect([toasts, pushes, hubRequests() - before]).toEqual([[], [], 0]);
  });

  it.each([
    ["calvora://import/character/..%2F..%2Faccount", "ID can only contain letters, numbers, underscores, and hyphens"],
    ["calvora://import/lore/%2E%2E%2Fkeys%2Frevoke", "ID can only contain letters, numbers, underscores, and hyphens"],
    ["calvora://import/character/short", "ID must be at least 8 characters"],
    [`calvora://import/lore/${"a".repeat(129)}`, "ID must be at most 128 characters"],
  ])("%s is refused before any request, as the record check refuses that id", async (url, problem) => {
    const before = hubRequests();
    await handleDeepLink(url, context());
    const id = new URL(url).pathname.split("/")[2];
    const recordCheck = loreInsertSchema.safeParse({ id, name: "L", entries: [] }).error;
    expect(toasts).toEqual([`error: Import failed: ${recordCheck?.message}`]);
    expect(validationProblems(toasts[0])).toEqual([{ path: ["id"], message: problem }]);
    expect(hubRequests() - before).toBe(0);
  });
});

describe("character links", () => {
  it("imports the named character with its id and thumbnail, then shows the character list after the about page", async () => {
    const avatar = avatarDataUrl(pngBytes(1, 2, 3), "png");
    hub.characters.set(
      "abcdefgh123",
      buildRpkg({ characters: [packageCharacter("otherchar01", "Other"), packageCharacter("abcdefgh123", "Nyx", avatar)] }),
    );
    await handleDeepLink("calvora://import/character/abcdefgh123/ignored/pieces?x=1#top", context());

    expect(toasts).toEqual(["success: Imported character: Nyx"]);
    expect(pushes).toEqual([{ name: "about" }, { name: "characters" }]);
    expect(await characterRepository.get("abcdefgh123")).toMatchObject({ name: "Nyx", avatar, lastUpdate: 1700000000000 });
    expect(await characterCount("otherchar01")).toEqual({ n: 0 });
    expect((await getThumbnail("abcdefgh123", 512))?.type).toBe("image/webp");
    expect(host.logRecords.map((record) => record.message)).toEqual(
      expect.arrayContaining(["Importing character from deep link: abcdefgh123", `${hub.url}/character/abcdefgh123/export/rpkg`]),
    );

    await handleDeepLink("calvora://import/character/abcdefgh123", context());
    expect(toasts[1]).toBe("error: Import failed: error returned from database: (code: 1555) UNIQUE constraint failed: characters.id");
    expect(await characterCount("abcdefgh123")).toEqual({ n: 1 });
  });

  it.each([
    ["a package without that character", () => hub.characters.set("missing0001", buildRpkg({ characters: [packageCharacter("otherchar02", "B")] })), "Package did not contain the requested character"],
    ["a 404", () => hub.characters.delete("missing0001"), "Server returned 404"],
    ["bytes that are no package", () => hub.characters.set("missing0001", "not a zip"), undefined],
  ])("%s fails with its reason and creates nothing", async (_case, prepare, reason) => {
    prepare();
    await handleDeepLink("calvora://import/character/missing0001", context());
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatch(/^error: Import failed: ./);
    if (reason !== undefined) expect(toasts[0]).toBe(`error: Import failed: ${reason}`);
    expect(await characterCount("missing0001")).toEqual({ n: 0 });
    expect(pushes).toEqual([]);
  });
});

describe("lore links", () => {
  it("a reply without entries makes an empty lorebook with the link's id and opens its editing page", async () => {
    hub.lore.set("lorebook0001", { name: "World" });
    await handleDeepLink("calvora://import/lore/lorebook0001", context());
    expect(toasts).toEqual(["success: Imported lorebook: World"]);
    expect(pushes).toEqual([{ name: "about" }, { name: "edit-lore", params: { id: "lorebook0001" } }]);
    expect(await loreRepository.get("lorebook0001")).toMatchObject({ name: "World", entries: [] });
  });

  it("entries that fail the record check refuse the whole lorebook, shown as the check's own message", async () => {
    hub.lore.set("lorebook0002", { name: "Bad", entries: [{ id: "x", name: 3 }, { id: "y", name: "", content: "" }] });
    await handleDeepLink("calvora://import/lore/lorebook0002", context());
    expect(toasts).toHaveLength(1);
    expect(validationProblems(toasts[0])).toEqual([
      { path: ["entries", 0, "name"], message: "Invalid input: expected string, received number" },
      { path: ["entries", 0, "content"], message: "Invalid input: expected string, received undefined" },
      { path: ["entries", 1, "name"], message: "Name is required on lore entries" },
      { path: ["entries", 1, "content"], message: "Content is required on lore entries" },
    ]);
    await expect(loreRepository.get("lorebook0002")).rejects.toThrow("Lore not found");
  });

  it("gives every repeat of an entry identifier a fresh one, the first entry keeping it", async () => {
    const entry = (id: string, name: string) => ({ id, name, content: `About ${name}` });
    const entries = [entry("e1", "A"), entry("e1", "B"), entry("e2", "C"), entry("e1", "D")];
    hub.lore.set("lorebook0004", { name: "Repeats", entries });
    await handleDeepLink("calvora://import/lore/lorebook0004", context());
    const stored = (await loreRepository.get("lorebook0004")).entries;
    expect(stored.map(({ name, content }) => ({ name, content }))).toEqual(entries.map(({ name, content }) => ({ name, content })));
    const ids = stored.map((stored) => stored.id);
    expect([ids[0], ids[2]]).toEqual(["e1", "e2"]);
    expect(ids[3]).toMatch(/^[0-9A-Za-z]{11}$/);
    expect(new Set(ids).size).toBe(4);
  });
});

describe("failure texts", () => {
  // A validation failure shows its own message: the JSON list of its problems.
  const nameProblem = JSON.stringify(
    [{ origin: "string", code: "too_small", minimum: 1, inclusive: true, path: ["entries", 0, "name"], message: "Name is required on lore entries" }],
    null,
    2,
  );
  it.each([
    ["a character link opened twice", () => hub.characters.set("twicechar01", buildRpkg({ characters: [packageCharacter("twicechar01", "Twice")] })), "character/twicechar01", 2,
      "Import failed: error returned from database: (code: 1555) UNIQUE constraint failed: characters.id"],
    ["a lorebook link opened twice", () => hub.lore.set("twicelore01", { name: "Places", entries: [] }), "lore/twicelore01", 2,
      "Import failed: error returned from database: (code: 1555) UNIQUE constraint failed: lore.id"],
    ["a lorebook whose record fails validation", () => hub.lore.set("badlore0001", { name: "Bad", entries: [{ id: "e", name: "", content: "c" }] }), "lore/badlore0001", 1,
      `Import failed: ${nameProblem}`],
  ])("%s shows the failure's own text", async (_case, prepare, path, times, expected) => {
    prepare();
    for (let time = 0; time < times; time++) await handleDeepLink(`calvora://import/${path}`, context());
    expect(toasts.at(-1)).toBe(`error: ${expected}`);
    expect(toasts.filter((toast) => toast.startsWith("error: "))).toHaveLength(1);
  });
});

describe("initDeepLinks", () => {
  it("handles the start-up links in order, then every batch that arrives, each link on its own", async () => {
    hub.lore.set("startlore01", { name: "Start", entries: [] });
    hub.lore.set("eventlore01", { name: "Second", entries: [] });
    links.startup = ["calvora://import/lore/notthere01", "calvora://import/lore/startlore01"];
    await initDeepLinks(context());
    expect(toasts).toEqual(["error: Import failed: Server returned 404", "success: Imported lorebook: Start"]);

    links.listener?.({ event: "deep-link://new-url", id: 1, payload: ["calvora://import/lore/startlore01", "calvora://import/lore/eventlore01"] });
    await vi.waitFor(() => expect(toasts).toHaveLength(4));
    expect(toasts.slice(2)).toEqual([expect.stringMatching(/^error: Import failed: /), "success: Imported lorebook: Second"]);
    const messages = host.logRecords.map((record) => record.message);
    expect(messages).toContain(`Deep link startup URLs: ${JSON.stringify(links.startup)}`);
    expect(messages).toContain('Received deep link URLs: ["calvora://import/lore/startlore01","calvora://import/lore/eventlore01"]');
  });

  it("no start-up links: logs null and only listens", async () => {
    await initDeepLinks(context());
    expect(host.logRecords.at(-1)?.message).toBe("Deep link startup URLs: null");
    expect(links.listener).toBeDefined();
    expect(toasts).toEqual([]);
  });
});

describe("download size", () => {
  const stream = (...chunks: number[]) =>
    new Response(new ReadableStream({ start: (c) => (chunks.forEach((n) => c.enqueue(new Uint8Array(n))), c.close()) }));

  it("reads a body up to the limit and refuses one beyond it, also when no length is announced", async () => {
    expect((await readCapped(stream(4, 4), 8)).byteLength).toBe(8);
    await expect(readCapped(stream(4, 4, 1), 8)).rejects.toThrow("The download is larger than");
    await expect(readCapped(new Response("x".repeat(9), { headers: { "Content-Length": "9" } }), 8)).rejects.toThrow(
      "The download is larger than",
    );
  });
});
