// @vitest-environment jsdom
// The getting-started page on the real data layer, and the about page on its licence list.
import "fake-indexeddb/auto";
import type { VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryBuilder } from "../data/query-builder";
import { characters, chats, generationPresets, instructChats } from "../data/schema";
import { useSettingsStore } from "../stores/settings";
import { clearTables } from "../test-support/chat-backend";
import { mountPage, settle, unmountPage } from "../test-support/page-shell";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";
import { overviewStatements } from "./setup-status";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);

const host = new SqlHostStandin();
useSqlHostStandin(host);
const data = await import("../data/database");
afterAll(() => host.dispose());

const blank = { render: () => null };
const routes = [
  { path: "/intro", name: "intro", component: () => import("./GettingStartedPage.vue") },
  { path: "/about", name: "about", component: () => import("./AboutPage.vue") },
  ...["presets", "characters", "create-chat", "lore", "templates", "instruct-chats", "hub", "settings"].map((name) => ({
    path: `/${name}`,
    name,
    component: blank,
  })),
];

let wrapper: VueWrapper | undefined;
const pageErrors: string[] = [];

beforeEach(() => {
  clearTables(host, ["generation_presets", "chats", "instruct_chats"]);
  host.connection().exec("DELETE FROM characters WHERE rowid <> (SELECT min(rowid) FROM characters)");
  setActivePinia(createPinia());
  pageErrors.length = 0;
});

afterEach(async () => {
  await unmountPage(wrapper);
  wrapper = undefined;
  vi.unstubAllGlobals();
});

const createPreset = (name = "Local") =>
  data.generationPresetRepository.create({
    name,
    generationProvider: "openai-compatible",
    generationServer: "http://127.0.0.1:5001/v1",
    generationModel: "model",
  });
const createCharacter = (name: string) => data.characterRepository.create({ name, definition: "Someone.", tagline: "", greetings: [] });

function checklist(page: VueWrapper) {
  return page.findAll("[data-test=setup-status] li").map((row) => ({
    ready: row.attributes("data-ready") === "true",
    text: row.text(),
  }));
}

describe("getting-started page", () => {
  it("reads its lists with the statements the query builder writes for them", () => {
    const builder = createQueryBuilder(host as never);
    expect(overviewStatements).toEqual({
      presets: builder.select({ id: generationPresets.id, name: generationPresets.name }).from(generationPresets).toSQL().sql,
      characters: builder.select({ id: characters.id, name: characters.name }).from(characters).toSQL().sql,
      chats: builder.select({ id: chats.id }).from(chats).toSQL().sql,
      instructChats: builder.select({ id: instructChats.id }).from(instructChats).toSQL().sql,
    });
  });

  it.each([
    {
      library: "a fresh installation",
      setUp: async () => undefined,
      badge: "Needs setup",
      rows: [
        { ready: false, text: "Generation connectionChoose a provider and model" },
        { ready: false, text: "Story contentAdd a character or start an instruct chat" },
        { ready: false, text: "Chats0 roleplay, 0 instruct" },
      ],
      highlighted: "presets",
    },
    {
      library: "a chosen preset and three characters in all",
      setUp: async () => {
        useSettingsStore().preset = await createPreset("Local model");
        await createCharacter("Ada");
        await createCharacter("Bea");
      },
      badge: "Ready",
      rows: [
        { ready: true, text: "Generation connectionLocal model" },
        { ready: true, text: "Story content2 characters ready" },
        { ready: false, text: "Chats0 roleplay, 0 instruct" },
      ],
      highlighted: undefined,
    },
    {
      library: "a chosen preset, only the user character and one instruct chat",
      setUp: async () => {
        useSettingsStore().preset = await createPreset();
        await data.instructChatRepository.create({ name: "Ask", messages: [], createDate: 1 });
      },
      badge: "Ready",
      rows: [
        { ready: true, text: "Generation connectionLocal" },
        { ready: true, text: "Story contentAdd a character or start an instruct chat" },
        { ready: true, text: "Chats0 roleplay, 1 instruct" },
      ],
      highlighted: undefined,
    },
    {
      library: "a chosen preset that no longer exists and one character",
      setUp: async () => {
        const id = await createPreset();
        useSettingsStore().preset = id;
        await data.generationPresetRepository.delete(id);
        await createCharacter("Ada");
      },
      badge: "Needs setup",
      rows: [
        { ready: false, text: "Generation connectionChoose a provider and model" },
        { ready: true, text: "Story content1 character ready" },
        { ready: false, text: "Chats0 roleplay, 0 instruct" },
      ],
      highlighted: "presets",
    },
    {
      library: "a chosen preset and only the user character",
      setUp: async () => {
        useSettingsStore().preset = await createPreset();
      },
      badge: "Needs setup",
      rows: [
        { ready: true, text: "Generation connectionLocal" },
        { ready: false, text: "Story contentAdd a character or start an instruct chat" },
        { ready: false, text: "Chats0 roleplay, 0 instruct" },
      ],
      highlighted: "characters",
    },
  ])("shows $library as $badge", async ({ setUp, badge, rows, highlighted }) => {
    await setUp();
    ({ wrapper } = await mountPage(routes, "/intro", pageErrors));
    expect(pageErrors).toEqual([]);
    expect(wrapper.find("[data-test=setup-status] .badge").text()).toBe(badge);
    expect(checklist(wrapper)).toEqual(rows);
    const highlightedSteps = wrapper.findAll("[data-step].border-primary").map((step) => step.attributes("data-step"));
    expect(highlightedSteps).toEqual(highlighted === undefined ? [] : [highlighted]);
  });

  it("keeps the new-chat step from navigating until a preset is chosen, and follows the choice", async () => {
    const presetId = await createPreset();
    await createCharacter("Ada");
    let router;
    ({ wrapper, router } = await mountPage(routes, "/intro", pageErrors));
    const newChat = () => wrapper!.find("[data-step=create-chat]");
    expect(newChat().element.tagName).toBe("DIV");
    await newChat().trigger("click");
    await settle();
    expect(router.currentRoute.value.name).toBe("intro");

    useSettingsStore().preset = presetId;
    await settle();
    expect(wrapper.find("[data-test=setup-status] .badge").text()).toBe("Ready");
    expect(newChat().element.tagName).toBe("A");
    await newChat().trigger("click");
    await settle();
    expect(router.currentRoute.value.name).toBe("create-chat");
  });

  it("links every feature card to its page", async () => {
    ({ wrapper } = await mountPage(routes, "/intro", pageErrors));
    const features = wrapper.findAll("section a").map((card) => [card.find("h3").text(), card.attributes("href")]);
    expect(features).toEqual([
      ["Characters", "/characters"],
      ["Lore", "/lore"],
      ["Prompt Templates", "/templates"],
      ["Instruct", "/instruct-chats"],
      ["Hub", "/hub"],
      ["Settings and Data", "/settings"],
    ]);
  });
});

describe("about page", () => {
  const answer = (body: string, status = 200) => vi.fn(async () => new Response(body, { status }));

  it("lists each entry in order, names repeated, licence texts as plain text", async () => {
    const fetcher = answer(
      JSON.stringify([
        { name: "zeta", version: "1", license: "MIT", licenseText: "<b>bold</b> <img src=x onerror=alert(1)>\n  kept" },
        { name: "alpha", version: "2", license: "ISC", licenseText: null },
        { name: "alpha", version: "3", license: "Apache-2.0", licenseText: "Text" },
      ]),
    );
    vi.stubGlobal("fetch", fetcher);
    ({ wrapper } = await mountPage(routes, "/about", pageErrors));
    expect(fetcher).toHaveBeenCalledWith("./oss-licenses.json");
    expect(wrapper.find("h1").text()).toBe("Acknowledgements");
    const cards = wrapper.findAll("[data-test=acknowledgement]");
    expect(cards.map((card) => card.find("h2").text())).toEqual(["zeta - MIT", "alpha - ISC", "alpha - Apache-2.0"]);
    expect(cards.map((card) => card.find("blockquote").element.textContent)).toEqual([
      "<b>bold</b> <img src=x onerror=alert(1)>\n  kept",
      "",
      "Text",
    ]);
    expect(wrapper.find("img").exists()).toBe(false);
  });

  it.each([
    ["a body that is not JSON", answer("<!doctype html>")],
    ["a failed request", answer("", 404)],
  ])("fails its set-up on %s", async (_case, fetcher) => {
    vi.stubGlobal("fetch", fetcher);
    ({ wrapper } = await mountPage(routes, "/about", pageErrors));
    expect(pageErrors).toHaveLength(1);
    expect(wrapper.find("[data-test=acknowledgement]").exists()).toBe(false);
  });
});
