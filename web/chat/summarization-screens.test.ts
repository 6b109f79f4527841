// @vitest-environment jsdom
// The summarization settings page and the chat page's summarize button, mounted on the real data
// layer and session against the model-server double.
import "fake-indexeddb/auto";
import type { VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import piniaPluginPersistedstate from "pinia-plugin-persistedstate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createApp } from "vue";
import type { ModelServer } from "../../tests/servers/model-server.mjs";
import type { ChatMessage } from "../data/schema";
import { useSettingsStore } from "../stores/settings";
import { useToastStore } from "../stores/toast";
import { clearTables, createLocalPreset, until, useChatBackend, type DataModule } from "../test-support/chat-backend";
import { executeDelays } from "../test-support/delayed-bridge";
import { mountPage, settle, unmountPage } from "../test-support/page-shell";
import { defaultSummarizationPrompt } from "../stores/summarization";

vi.mock("../bridge", async () => (await import("../test-support/delayed-bridge")).delayedBridge);
vi.mock("../credentials", () => ({ getCredential: async () => null }));

// This DOM has no layout: nothing scrolls and nothing ever comes into view.
Element.prototype.scrollTo = () => undefined;
globalThis.IntersectionObserver = class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
} as unknown as typeof IntersectionObserver;

const backend = useChatBackend();
let data: DataModule;
let server: ModelServer;
let presetId: string;
let wrapper: VueWrapper | undefined;
const pageErrors: string[] = [];

const ANN = "Auser0001";
const CY = "0cy000001";

beforeEach(async () => {
  ({ data, server } = backend);
  localStorage.clear();
  executeDelays.length = 0;
  server.requests.length = 0;
  clearTables(backend.host, ["chats", "characters", "generation_presets"]);
  for (const [id, name] of [
    [ANN, "Ann"],
    [CY, "Cy"],
  ] as const) {
    await data.characterRepository.create({ id, name, definition: "Someone.", tagline: "", greetings: [] });
  }
  presetId = await createLocalPreset(backend, { name: "Beta", generationModel: "model-b" });
});

afterEach(async () => {
  expect(pageErrors.splice(0)).toEqual([]);
  await unmountPage(wrapper);
  wrapper = undefined;
});

/** A fresh program start: the stores read local storage as it is now. */
function startStores(): void {
  const pinia = createPinia();
  pinia.use(piniaPluginPersistedstate);
  createApp({}).use(pinia);
  setActivePinia(pinia);
  useSettingsStore().preset = presetId;
}

async function open(path: string): Promise<VueWrapper> {
  startStores();
  ({ wrapper } = await mountPage(
    [
      { path: "/chat/:id", name: "chat", component: () => import("./ChatPage.vue") },
      { path: "/edit-chat/:id", name: "edit-chat", component: { render: () => null } },
      { path: "/summarization", name: "summarization", component: () => import("./SummarizationPage.vue") },
    ],
    path,
    pageErrors,
  ));
  return wrapper;
}

const storedSettings = () => JSON.parse(localStorage.getItem("summarization") ?? "null") as unknown;
const toasts = () => [...useToastStore().toasts.values()].map((toast) => [toast.type, toast.message]);

describe("summarization page", () => {
  const select = (page: VueWrapper) => page.get<HTMLSelectElement>("#summary-preset");
  const numbers = (page: VueWrapper) => [page.get<HTMLInputElement>("#summary-context"), page.get<HTMLInputElement>("#summary-keep")];

  it("shows the defaults and lists the presets by name in the locale's order", async () => {
    await createLocalPreset(backend, { name: "alpha", generationModel: "model-a" });
    await createLocalPreset(backend, { name: "zed", generationModel: "model-z" });
    const page = await open("/summarization");
    expect(page.findAll("legend").map((legend) => legend.text())).toEqual(["Summarization", "Generation Preset", "System Prompt", "Context Messages"]);
    expect(select(page).findAll("option").map((option) => option.text())).toEqual([
      "Use the chat's generation preset",
      "alpha — model-a",
      "Beta — model-b",
      "zed — model-z",
    ]);
    expect(select(page).element.selectedIndex).toBe(0);
    expect(page.get<HTMLInputElement>("input[type=checkbox]").element.checked).toBe(false);
    expect(page.get<HTMLTextAreaElement>("[aria-label='Summarization system prompt']").element.value).toBe(defaultSummarizationPrompt);
    expect(numbers(page).map((input) => input.element.value)).toEqual(["2", "8"]);
    expect(localStorage.getItem("summarization")).toBeNull();
  });

  it("stores every change at once; an emptied number field stores its text; the first option leaves the preset out", async () => {
    const page = await open("/summarization");
    await page.get("label.cursor-pointer").trigger("click");
    select(page).element.selectedIndex = 1;
    await select(page).trigger("change");
    await page.get("textarea").setValue("Be short.");
    const [context, keep] = numbers(page);
    await context!.setValue("");
    await keep!.setValue("3");
    await settle();
    expect(storedSettings()).toEqual({ enabled: true, generationPreset: presetId, systemPrompt: "Be short.", contextMessages: "", recentMessagesToKeep: 3 });

    select(page).element.selectedIndex = 0;
    await select(page).trigger("change");
    await settle();
    expect(storedSettings()).not.toHaveProperty("generationPreset");
  });

  it("shows stored settings at the next start; a deleted preset selects no option", async () => {
    localStorage.setItem("summarization", JSON.stringify({ enabled: true, generationPreset: "gonePreset1", contextMessages: 5 }));
    const page = await open("/summarization");
    expect(page.get<HTMLInputElement>("input[type=checkbox]").element.checked).toBe(true);
    expect(select(page).element.selectedIndex).toBe(-1);
    expect(numbers(page).map((input) => input.element.value)).toEqual(["5", "8"]);
  });
});

describe("summarize button", () => {
  const button = (page: VueWrapper) => page.get<HTMLButtonElement>("#button-slot [title='Summarize older messages']");
  const lines = (count: number): ChatMessage[] =>
    Array.from({ length: count }, (_, index) => ({ id: `m${index}`, characterId: CY, content: `line ${index}`, reasoning: "", activeIndex: 0, alternatives: [] }));
  const makeChat = (messages: ChatMessage[]) =>
    data.chatRepository.create({ name: "", userCharacter: ANN, characters: [ANN, CY], lore: [], createDate: 1, messages });

  it("counts the due messages, shows the progress while disabled, and reports completion", async () => {
    const chatId = await makeChat(lines(10));
    const page = await open(`/chat/${chatId}`);
    expect(button(page).text()).toBe("Summarize (2)");
    expect(button(page).element.disabled).toBe(false);

    server.script({ text: "One." }, { text: "Two." });
    executeDelays.push(150);
    await button(page).trigger("click");
    await until(() => button(page).text() === "Summarizing (1/2)");
    expect(button(page).element.disabled).toBe(true);
    expect(button(page).find(".loading").exists()).toBe(true);

    await until(() => button(page).text() === "Summarize (0)");
    expect(button(page).element.disabled).toBe(false);
    expect(toasts()).toEqual([["alert-success", "Chat summarization complete"]]);
    expect((await data.chatRepository.get(chatId)).messages.slice(0, 3).map((m) => m.summary)).toEqual(["One.", "Two.", undefined]);
  });

  it("with nothing due reports completion at once", async () => {
    const page = await open(`/chat/${await makeChat(lines(3))}`);
    expect(button(page).text()).toBe("Summarize (0)");
    await button(page).trigger("click");
    await settle();
    expect(toasts()).toEqual([["alert-success", "Chat summarization complete"]]);
    expect(server.completions).toHaveLength(0);
  });

  it("shows a failure as an error toast and counts from the stored settings", async () => {
    localStorage.setItem("summarization", JSON.stringify({ recentMessagesToKeep: 0 }));
    const page = await open(`/chat/${await makeChat(lines(3))}`);
    expect(button(page).text()).toBe("Summarize (3)");
    server.script({ status: 400, body: { error: { message: "Model refused" } } });
    await button(page).trigger("click");
    await until(() => toasts().length === 1);
    expect(toasts()).toEqual([["alert-error", "Model refused"]]);
    expect(button(page).text()).toBe("Summarize (3)");
  });
});
