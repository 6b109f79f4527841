import "fake-indexeddb/auto";
import { createPinia, setActivePinia } from "pinia";
import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";
import { Window } from "happy-dom";
import { createMemoryHistory } from "vue-router";
import { useSettingsStore } from "./stores/settings";
import { useToastStore } from "./stores/toast";

vi.mock("./bridge", async () => (await import("./test-support/sql-host-standin")).standinBridge);

// A page environment would rewrite the stand-in's file URLs into web addresses, so this file runs
// under Node and gets only the window and document that the router needs.
const page = new Window({ url: "http://localhost/" });
Object.assign(globalThis, { window: page, document: page.document, location: page.location, history: page.history });
const { SqlHostStandin, useSqlHostStandin } = await import("./test-support/sql-host-standin");

// The database module opens the library when first imported, so the host must answer before that.
const host = new SqlHostStandin();
useSqlHostStandin(host);
const { createAppRouter, isSetupComplete } = await import("./router");
const data = await import("./data/database");

afterAll(() => host.dispose());

const userCharacterId = host.connection().prepare("SELECT id FROM characters").pluck().get() as string;

async function createPreset(): Promise<string> {
  return data.generationPresetRepository.create({
    name: "Local",
    generationProvider: "openai-compatible",
    generationServer: "http://127.0.0.1:8080/v1",
    generationModel: "model",
  });
}

const createCharacter = () =>
  data.characterRepository.create({ name: "Ada", definition: "A guide.", tagline: "", greetings: [] });
const createChat = () =>
  data.chatRepository.create({
    name: "Scene",
    userCharacter: userCharacterId,
    characters: [],
    lore: [],
    messages: [],
    createDate: 1,
  });
const createInstructChat = () => data.instructChatRepository.create({ name: "Ask", messages: [], createDate: 1 });

beforeEach(() => {
  for (const table of ["generation_presets", "chats", "instruct_chats"]) {
    host.connection().prepare(`DELETE FROM ${table}`).run();
  }
  host.connection().prepare("DELETE FROM characters WHERE id <> ?").run(userCharacterId);
  setActivePinia(createPinia());
});

async function firstScreen(): Promise<string | undefined> {
  const router = createAppRouter(createMemoryHistory());
  await router.push("/");
  return router.currentRoute.value.name?.toString();
}

describe("start redirect", () => {
  it.each([
    { library: "a fresh installation", setUp: async () => undefined, expected: "intro" },
    {
      library: "a chosen preset and a second character",
      setUp: async () => {
        useSettingsStore().preset = await createPreset();
        await createCharacter();
      },
      expected: "chats",
    },
    {
      library: "a chosen preset, the user character and one instruct chat",
      setUp: async () => {
        useSettingsStore().preset = await createPreset();
        await createInstructChat();
      },
      expected: "chats",
    },
    {
      library: "a chosen preset, the user character and one chat",
      setUp: async () => {
        useSettingsStore().preset = await createPreset();
        await createChat();
      },
      expected: "chats",
    },
    {
      library: "a chosen preset and only the user character",
      setUp: async () => {
        useSettingsStore().preset = await createPreset();
      },
      expected: "intro",
    },
    {
      library: "a chosen preset that was deleted, with chats and characters",
      setUp: async () => {
        const presetId = await createPreset();
        useSettingsStore().preset = presetId;
        await createCharacter();
        await createChat();
        await data.generationPresetRepository.delete(presetId);
      },
      expected: "intro",
    },
    {
      library: "a preset in the library but none chosen",
      setUp: async () => {
        await createPreset();
        await createCharacter();
        useSettingsStore().preset = "";
      },
      expected: "intro",
    },
  ])("leads from / to $expected for $library", async ({ setUp, expected }) => {
    await setUp();
    expect(await firstScreen()).toBe(expected);
    expect(await isSetupComplete()).toBe(expected === "chats");
  });

  it("asks the database nothing while no preset is chosen", async () => {
    const calls = vi.spyOn(host, "invoke");
    try {
      expect(await isSetupComplete()).toBe(false);
      expect(calls).not.toHaveBeenCalled();
    } finally {
      calls.mockRestore();
    }
  });

  it("stays put, logs to the console and toasts the host's text when the check fails", async () => {
    useSettingsStore().preset = await createPreset();
    const router = createAppRouter(createMemoryHistory());
    await router.push("/about");
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
    useSqlHostStandin(undefined);
    try {
      await expect(router.push("/")).rejects.toBe("no host stand-in is active");
      expect(router.currentRoute.value.name).toBe("about");
      expect(consoleError).toHaveBeenCalledWith("[RouterError]", "no host stand-in is active");
      expect([...useToastStore().toasts.values()]).toEqual([
        { message: "no host stand-in is active", type: "alert-error" },
      ]);
    } finally {
      useSqlHostStandin(host);
      consoleError.mockRestore();
    }
  });
});

describe("route table", () => {
  const router = createAppRouter(createMemoryHistory());

  it.each([
    ["/chat/abc", "chat", { id: "abc" }, { back: true }],
    ["/instruct/abc", "instruct-chat", { id: "abc" }, { back: true }],
    ["/lore/xyz", "edit-lore", { id: "xyz" }, { title: "Edit Lore", back: true }],
    ["/hub/login", "hub-login", {}, { title: "Hub Login", back: true }],
    ["/hub", "hub", {}, { title: "Calvora Hub" }],
    ["/template/t1", "edit-template", { id: "t1" }, { title: "Edit Template", back: true }],
    ["/create-template", "create-template", {}, { title: "Create Template", back: true }],
    ["/nowhere/at/all", "not-found", { pathMatch: ["nowhere", "at", "all"] }, { title: "Error" }],
    ["/intro/extra", "not-found", { pathMatch: ["intro", "extra"] }, { title: "Error" }],
    ["/chat", "not-found", { pathMatch: ["chat"] }, { title: "Error" }],
  ])("%s is the route %s", (path, name, params, meta) => {
    const route = router.resolve(path);
    expect(route.name).toBe(name);
    expect(route.params).toEqual(params);
    expect(route.meta).toEqual(meta);
  });

  it("leaves a leaving page where it is, and scrolls a page that stays for another query to its top", async () => {
    const main = document.createElement("main");
    main.id = "main";
    document.body.append(main);
    try {
      await router.push("/characters");
      main.scrollTop = 300;
      await router.push({ name: "character", params: { id: "abcdefgh" } });
      expect(main.scrollTop).toBe(300);
      await router.push({ name: "character", params: { id: "abcdefgh" }, query: { tab: "2" } });
      expect(main.scrollTop).toBe(0);
    } finally {
      main.remove();
    }
  });
});
