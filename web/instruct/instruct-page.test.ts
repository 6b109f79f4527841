// @vitest-environment happy-dom
// The instruct chat page and its message view, mounted on the real data layer and session against
// the model-server double.
import "fake-indexeddb/auto";
import type { VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Router } from "vue-router";
import type { ModelServer } from "../../tests/servers/model-server.mjs";
import type { InstructMessage } from "../data/schema";
import { useSettingsStore } from "../stores/settings";
import { useToastStore } from "../stores/toast";
import { clearTables, createLocalPreset, instructMessage as message, until, useChatBackend, type DataModule } from "../test-support/chat-backend";
import { mountPage, settle, unmountPage } from "../test-support/page-shell";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);
vi.mock("../credentials", () => ({ getCredential: async () => null }));

const backend = useChatBackend();
let data: DataModule;
let server: ModelServer;
let presetId: string;

let wrapper: VueWrapper | undefined;
let router: Router;
const pageErrors: string[] = [];

beforeEach(async () => {
  ({ data, server } = backend);
  setActivePinia(createPinia());
  localStorage.clear();
  pageErrors.length = 0;
  server.requests.length = 0;
  clearTables(backend.host, ["instruct_chats", "generation_presets"]);
  presetId = await createLocalPreset(backend);
  useSettingsStore().preset = presetId;
});

afterEach(async () => {
  await unmountPage(wrapper);
  wrapper = undefined;
});

const stub = { render: () => null };

async function open(path: string): Promise<VueWrapper> {
  ({ wrapper, router } = await mountPage(
    [
      { path: "/instruct/:id", name: "instruct-chat", component: () => import("./InstructChatPage.vue") },
      // A parameter that matches several path parts, as a malformed link could give.
      { path: "/parts/:id+", component: () => import("./InstructChatPage.vue") },
      { path: "/instruct-chats", name: "instruct-chats", component: stub },
      { path: "/presets", name: "presets", component: stub },
      { path: "/elsewhere", component: stub },
    ],
    path,
    pageErrors,
  ));
  return wrapper;
}


const makeChat = (messages: InstructMessage[] = [], systemPrompt = "Be helpful.") =>
  data.instructChatRepository.create({ name: "Ask", createDate: 1, messages, systemPrompt });
const storedContents = async (chatId: string) => (await data.instructChatRepository.get(chatId)).messages.map((m) => m.content);

const composer = (page: VueWrapper) => page.get<HTMLElement>("[data-role=composer]");
const byTitle = (page: VueWrapper, title: string) => page.findAll(`[title="${title}"]`);
const messageTexts = (page: VueWrapper) => page.findAll("[data-message-id] .messageText").map((node) => node.text());
const toasts = () => [...useToastStore().toasts.values()].map((toast) => toast.message);

async function type(page: VueWrapper, text: string): Promise<void> {
  composer(page).element.textContent = text;
  await composer(page).trigger("input");
}

describe("instruct chat page", () => {
  it("keeps the draft per chat, sends on Enter, and shows the streamed answer under its label", async () => {
    const chatId = await makeChat();
    localStorage.setItem(`instruct-draft-${chatId}`, "Saved draft");
    const page = await open(`/instruct/${chatId}`);
    expect(composer(page).text()).toBe("Saved draft");
    expect(composer(page).attributes("data-placeholder")).toBe("Send a message...");

    await type(page, "  What is \"two\"?  ");
    expect(localStorage.getItem(`instruct-draft-${chatId}`)).toBe("  What is \"two\"?  ");
    for (const modifier of ["shiftKey", "ctrlKey", "altKey", "metaKey"]) {
      await composer(page).trigger("keydown", { key: "Enter", [modifier]: true });
    }
    await settle();
    expect(server.completions).toHaveLength(0);

    server.script({ text: ["Assistant: It's ", "\"2\"."] });
    await composer(page).trigger("keydown", { key: "Enter" });
    // The reply has ended once Send is back; its text may be stored a moment before that.
    await until(async () => byTitle(page, "Send message").length === 1 && (await storedContents(chatId)).at(-1) === 'Assistant: It\'s "2".');
    await settle();
    expect(composer(page).text()).toBe("");
    expect(localStorage.getItem(`instruct-draft-${chatId}`) ?? "").toBe("");
    expect(page.findAll("[data-role=message-label]").map((node) => node.text())).toEqual(["You", "Assistant"]);
    expect(messageTexts(page)).toEqual(["What is two?", "Assistant: It’s 2."]);
    expect(page.findAll("[data-message-id] q").map((node) => node.text())).toEqual(["two", "2"]);
    expect(page.findAll("[data-message-id] > div")[0]!.classes()).toContain("border-secondary");
    expect(page.findAll("[data-message-id] > div")[1]!.classes()).not.toContain("border-secondary");
    expect(byTitle(page, "Send message")).toHaveLength(1);
    expect(byTitle(page, "Stop generation")).toHaveLength(0);
  });

  it("shows Stop while an answer streams, refuses Enter keeping the text, stops, and stops when left", async () => {
    const chatId = await makeChat();
    server.script({ text: "Partial", hang: true }, { text: "Also partial", hang: true });
    const page = await open(`/instruct/${chatId}`);
    await type(page, "First");
    await page.get("[title='Send message']").trigger("click");
    await until(() => page.find("[title='Stop generation']").exists() && messageTexts(page).at(-1) === "Partial");
    expect(byTitle(page, "Send message")).toHaveLength(0);

    await type(page, "Second thoughts");
    await composer(page).trigger("keydown", { key: "Enter" });
    await settle();
    expect(toasts()).toEqual(["Message already in progress"]);
    expect(composer(page).text()).toBe("Second thoughts");
    expect(localStorage.getItem(`instruct-draft-${chatId}`)).toBe("Second thoughts");

    await page.get("[title='Stop generation']").trigger("click");
    await settle();
    expect(byTitle(page, "Send message")).toHaveLength(1);
    expect(await storedContents(chatId)).toEqual(["First", "Partial"]);

    await page.get("[title='Send message']").trigger("click");
    await until(() => messageTexts(page).at(-1) === "Also partial");
    await router.push("/elsewhere");
    await settle();
    expect(await storedContents(chatId)).toEqual(["First", "Partial", "Second thoughts", "Also partial"]);
    expect(server.completions).toHaveLength(2);
  });

  it("shows 'Cannot send an empty message' for an empty composer", async () => {
    const page = await open(`/instruct/${await makeChat()}`);
    await composer(page).trigger("keydown", { key: "Enter" });
    await settle();
    expect(toasts()).toEqual(["Cannot send an empty message"]);
  });

  it("warns while the preset has no server, and sending still reports the request's failure", async () => {
    backend.host.connection().prepare("UPDATE generation_presets SET generation_server = ''").run();
    const page = await open(`/instruct/${await makeChat()}`);
    expect(page.get("[role=alert]").text()).toBe("Select a generation server in settings");
    await type(page, "Hello");
    await composer(page).trigger("keydown", { key: "Enter" });
    await until(() => toasts().length === 1);
    // The failed request leaves no blank answer behind.
    await until(() => messageTexts(page).length === 1);
    expect(messageTexts(page)).toEqual(["Hello"]);
    // The question was stored, so the composer stays empty.
    expect(composer(page).text()).toBe("");
  });

  it.each([
    { name: "no active preset", preset: "", path: () => "/instruct/whatever1", error: "No active generation connection. Please create one.", lands: "/presets" },
    { name: "an id of several parts", preset: undefined, path: () => "/parts/a/b", error: "Invalid chat ID", lands: "/instruct-chats" },
    { name: "a missing chat", preset: undefined, path: () => "/instruct/missing-chat", error: "Instruct chat not found", lands: "/instruct/missing-chat" },
    { name: "a missing preset", preset: "missing-preset", path: () => "/instruct/whatever1", error: "Generation preset not found", lands: "/instruct/whatever1" },
  ])("fails its set-up with $name", async ({ preset, path, error, lands }) => {
    if (preset !== undefined) useSettingsStore().preset = preset;
    if (error === "Generation preset not found") await data.instructChatRepository.create({ id: "whatever1", name: "", createDate: 1, messages: [] });
    const page = await open(path());
    expect(pageErrors).toEqual([error]);
    expect(router.currentRoute.value.path).toBe(lands);
    expect(page.find("[data-role=composer]").exists()).toBe(false);
  });

  it("edits the system prompt in its dialog: Cancel keeps the stored one, Save stores the text", async () => {
    const chatId = await makeChat([], "Be brief.");
    const page = await open(`/instruct/${chatId}`);
    const button = page.get("#button-slot [title='Edit system prompt']");
    expect(button.text()).toBe("System Prompt");
    const field = page.get<HTMLTextAreaElement>("[data-role=system-prompt]");
    const dialog = page.get<HTMLDialogElement>("dialog").element;

    await button.trigger("click");
    expect(dialog.open).toBe(true);
    expect(field.element.value).toBe("Be brief.");
    await field.setValue("Changed");
    await page.get("[title=Cancel]").trigger("click");
    expect(dialog.open).toBe(false);
    await button.trigger("click");
    expect(field.element.value).toBe("Be brief.");

    await field.setValue("  Answer in verse.\n");
    await page.get("[title='Save system prompt']").trigger("click");
    await settle();
    expect(dialog.open).toBe(false);
    expect((await data.instructChatRepository.get(chatId)).systemPrompt).toBe("  Answer in verse.\n");
  });
});

describe("instruct message", () => {
  it("shows the info card by meta, and the swipe bar only under a last assistant message", async () => {
    const chatId = await makeChat([
      message("m1", "user", "Q"),
      message("m2", "assistant", "imported"),
      message("m3", "user", "Q2", { meta: { model: "test-model" } }),
      message("m4", "assistant", "second", { activeIndex: 1, alternatives: [{ content: "first", reasoning: "" }], meta: { model: "test-model", timeTaken: 3.14159 } }),
    ]);
    const page = await open(`/instruct/${chatId}`);
    const boxes = page.findAll("[data-message-id]");
    expect(boxes.map((box) => box.find("[data-role=message-info-icon]").exists())).toEqual([false, false, true, true]);
    expect(boxes[2]!.findAll("[data-role=message-info] div").map((line) => line.text())).toEqual(["#3", "test-model", "Time: s"]);
    expect(boxes[3]!.findAll("[data-role=message-info] div").map((line) => line.text())).toEqual(["#4", "test-model", "Time: 3.14s"]);

    expect(page.findAll("[data-role=swipe-bar]")).toHaveLength(1);
    expect(page.get("[data-role=swipe-counter]").text()).toBe("2 / 2");
    expect(byTitle(page, "Previous swipe")).toHaveLength(1);
    expect(byTitle(page, "Next swipe")).toHaveLength(0);
    await page.get("[title='Previous swipe']").trigger("click");
    await settle();
    expect(page.get("[data-role=swipe-counter]").text()).toBe("1 / 2");
    expect(byTitle(page, "Previous swipe")).toHaveLength(0);
    expect(byTitle(page, "Next swipe")).toHaveLength(1);
    await page.get("[title='Delete this swipe']").trigger("click");
    await settle();
    expect(page.find("[data-role=swipe-counter]").exists()).toBe(false);
    expect(messageTexts(page).at(-1)).toBe("second");

    await page.findAll("[title='Delete Message']")[3]!.trigger("click");
    await settle();
    expect(page.findAll("[data-role=swipe-bar]")).toHaveLength(0);
    expect(await storedContents(chatId)).toEqual(["Q", "imported", "Q2"]);
  });

  it("labels the reasoning 'Thinking...' until the first text arrives, and shows it as text", async () => {
    const chatId = await makeChat([message("m1", "user", "Plan it"), message("m2", "assistant", "old")]);
    server.script({ reasoning: "Step <b>one</b>", text: [], hang: true }, { reasoning: "Step two", text: "Done", hang: true });
    const page = await open(`/instruct/${chatId}`);
    await page.get("[title='Regenerate Message']").trigger("click");
    await until(() => page.find("[title='Show reasoning']").exists());
    expect(page.get("[title='Show reasoning']").text()).toBe("Thinking...");
    expect(page.find("[data-role=loading]").exists()).toBe(true);
    await page.get("[title='Stop generation']").trigger("click");
    await settle();

    await page.get("[title='Regenerate Message']").trigger("click");
    await until(() => messageTexts(page).at(-1) === "Done");
    expect(byTitle(page, "Stop generation")).toHaveLength(1);
    expect(page.get("[title='Show reasoning']").text()).toBe("Show Thinking");
    await page.get("[title='Show reasoning']").trigger("click");
    expect(page.get("[data-role=reasoning]").text()).toBe("Step two");
    expect(byTitle(page, "Hide reasoning")).toHaveLength(1);
    expect(page.get("[data-role=swipe-counter]").text()).toBe("3 / 3");
  });

  it("edits in place: Ctrl+Enter or Save Edit store the text as typed; Escape and the edit button drop it", async () => {
    const chatId = await makeChat([message("m1", "assistant", "Original")]);
    const page = await open(`/instruct/${chatId}`);
    const editor = () => page.get<HTMLElement>("[data-message-id] [contenteditable]");
    async function edit(text: string): Promise<void> {
      await page.get("[title='Edit Message']").trigger("click");
      await settle();
      expect(editor().text()).toBe(messageTexts(page)[0]);
      editor().element.textContent = text;
      await editor().trigger("input");
    }

    await edit("Dropped");
    expect(byTitle(page, "Delete Message")).toHaveLength(0);
    await editor().trigger("keydown", { key: "Escape" });
    await edit("Dropped again");
    await page.get("[title='Edit Message']").trigger("click");
    expect(page.find("[data-message-id] [contenteditable]").exists()).toBe(false);
    expect(messageTexts(page)).toEqual(["Original"]);

    await edit("   ");
    await editor().trigger("keydown", { key: "Enter" });
    expect(await storedContents(chatId)).toEqual(["Original"]);
    await editor().trigger("keydown", { key: "Enter", ctrlKey: true });
    await settle();
    expect(await storedContents(chatId)).toEqual(["   "]);
    expect(page.find("[data-message-id] [contenteditable]").exists()).toBe(false);

    await edit("By button");
    await page.get("[title='Save Edit']").trigger("click");
    await settle();
    expect(await storedContents(chatId)).toEqual(["By button"]);
  });

  it("copies a code block's text with its Copy button", async () => {
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (text: string) => void written.push(text) } });
    const page = await open(`/instruct/${await makeChat([message("m1", "assistant", "Run:\n\n```\nls \"-la\"\n```")])}`);
    const button = page.get(".copy-code-btn");
    await button.trigger("click");
    expect(written).toEqual(['ls "-la"\n']);
    expect(button.text()).toBe("Copied");
  });
});
