// @vitest-environment jsdom
// @vitest-environment-options { "pretendToBeVisual": true }
// The chat page, message view and chat set-up pages, mounted on the real data layer and session
// against the model-server double.
import "fake-indexeddb/auto";
import type { VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Router } from "vue-router";
import type { ModelServer } from "../../tests/servers/model-server.mjs";
import type { ChatMessage } from "../data/schema";
import { useSettingsStore } from "../stores/settings";
import { useToastStore } from "../stores/toast";
import { chatMessage as message, clearTables, createLocalPreset, until, useChatBackend, type DataModule } from "../test-support/chat-backend";
import { scrollIntoView, useIntersectionObserverStandin } from "../test-support/intersection-observer-standin";
import { mountPage, settle, unmountPage } from "../test-support/page-shell";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);
vi.mock("../credentials", () => ({ getCredential: async () => null }));

// The page reads typed text the way the webview gives it; this DOM has no layout, so text content stands in.
Object.defineProperty(HTMLElement.prototype, "innerText", {
  configurable: true,
  get(this: HTMLElement) {
    return this.textContent;
  },
});

useIntersectionObserverStandin();

const backend = useChatBackend();
let data: DataModule;
let server: ModelServer;
let presetId: string;

const ANN = "Auser0001";
const CY = "0cy000001";
const BOB = "bbob00001";

let wrapper: VueWrapper | undefined;
let router: Router;
const pageErrors: string[] = [];

beforeEach(async () => {
  ({ data, server } = backend);
  setActivePinia(createPinia());
  localStorage.clear();
  pageErrors.length = 0;
  server.requests.length = 0;
  clearTables(backend.host, ["chats", "characters", "lore", "generation_presets"]);
  for (const [id, name, greetings] of [
    [ANN, "Ann", ["Ann waves."]],
    [CY, "Cy", ["Hello {{user}}.", "Hi again, {{user}}."]],
    [BOB, "Bob", []],
  ] as const) {
    await data.characterRepository.create({ id, name, definition: "Someone.", tagline: `${name}'s line`, greetings: [...greetings] });
  }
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
      { path: "/chat/:id", name: "chat", component: () => import("./ChatPage.vue") },
      { path: "/edit-chat/:id", name: "edit-chat", component: () => import("./ChatEditPage.vue") },
      { path: "/create-chat", name: "create-chat", component: () => import("./ChatCreatePage.vue") },
      { path: "/chats", name: "chats", component: stub },
      { path: "/presets", name: "presets", component: stub },
    ],
    path,
    pageErrors,
  ));
  return wrapper;
}

async function makeChat(messages: ChatMessage[] = [], characters = [ANN, CY]): Promise<string> {
  return data.chatRepository.create({ name: "", userCharacter: ANN, characters, lore: [], createDate: 1, messages });
}

const composer = (page: VueWrapper) => page.get<HTMLElement>("[data-role=composer]");
const byTitle = (page: VueWrapper, title: string) => page.findAll(`[title="${title}"]`);
const messageTexts = (page: VueWrapper) => page.findAll("[data-message-id] .messageText").map((node) => node.text());

async function type(page: VueWrapper, text: string): Promise<void> {
  composer(page).element.textContent = text;
  await composer(page).trigger("input");
}

describe("chat page", () => {
  it("keeps the draft per chat, sends on Enter, and shows the streamed reply", async () => {
    const chatId = await makeChat();
    localStorage.setItem(`chat-draft-${chatId}`, "Saved draft");
    const page = await open(`/chat/${chatId}`);
    expect(composer(page).text()).toBe("Saved draft");
    expect(page.find("#button-slot a").text()).toContain("Chat Settings");

    await type(page, "Hello Cy");
    expect(localStorage.getItem(`chat-draft-${chatId}`)).toBe("Hello Cy");
    await composer(page).trigger("keydown", { key: "Enter", shiftKey: true });
    expect(server.completions).toHaveLength(0);

    server.script({ text: ['Cy: "Welcome" ', "back."] });
    await composer(page).trigger("keydown", { key: "Enter" });
    // The reply has ended once Send is back; its text may be stored a moment before that.
    await until(async () => byTitle(page, "Send").length === 1 && (await data.chatRepository.get(chatId)).messages.at(-1)?.content === '"Welcome" back.');
    await settle();
    expect(composer(page).text()).toBe("");
    expect(localStorage.getItem(`chat-draft-${chatId}`) ?? "").toBe("");
    expect(messageTexts(page)).toEqual(["Hello Cy", "Welcome back."]);
    expect(page.find("[data-message-id] q").text()).toBe("Welcome");
    expect(byTitle(page, "Send")).toHaveLength(1);
    expect(byTitle(page, "Stop")).toHaveLength(0);
  });

  it("shows Stop while a reply streams, gives a refused text back, and keeps a partial reply when left", async () => {
    const chatId = await makeChat();
    server.script({ text: "Partial", hang: true });
    const page = await open(`/chat/${chatId}`);
    await type(page, "First");
    await composer(page).trigger("keydown", { key: "Enter" });
    await until(() => page.find("[title=Stop]").exists() && messageTexts(page).at(-1) === "Partial");
    expect(byTitle(page, "Send")).toHaveLength(0);

    await type(page, "Second thoughts");
    await composer(page).trigger("keydown", { key: "Enter" });
    await settle();
    expect(useToastStore().toasts.size).toBe(1);
    expect([...useToastStore().toasts.values()][0]!.message).toBe("Message already in progress");
    expect(composer(page).text()).toBe("Second thoughts");
    expect(localStorage.getItem(`chat-draft-${chatId}`)).toBe("Second thoughts");

    await router.push("/chats");
    await settle();
    const stored = await data.chatRepository.get(chatId);
    expect(stored.messages.map((m) => m.content)).toEqual(["First", "Partial"]);
  });

  it("shows Picking Character with the Stop button during a pick", async () => {
    const chatId = await makeChat([], [ANN, CY, BOB]);
    server.script({ chunks: [], hang: true });
    const page = await open(`/chat/${chatId}`);
    await page.get("[title=Send]").trigger("click");
    await until(() => page.find("[data-role=picking]").exists());
    expect(page.get("[data-role=picking]").text()).toContain("Picking Character");
    expect(byTitle(page, "Stop")).toHaveLength(1);
    expect(byTitle(page, "Send")).toHaveLength(0);
    await page.get("[title=Stop]").trigger("click");
    await until(() => !page.find("[data-role=picking]").exists());
  });

  it("shows a save that fails its record check by the check's own message", async () => {
    const chatId = await makeChat([message("m1", CY, "Hi")]);
    // A record written by something else than this program: its message lacks two fields.
    backend.host
      .connection()
      .prepare("UPDATE chats SET messages = ? WHERE id = ?")
      .run(JSON.stringify([{ id: "m1", characterId: CY, content: "Hi", alternatives: [] }]), chatId);
    const page = await open(`/chat/${chatId}`);
    await type(page, "/send More");
    await composer(page).trigger("keydown", { key: "Enter" });
    await until(() => useToastStore().toasts.size === 1);
    const problems = [
      { expected: "string", code: "invalid_type", path: ["messages", 0, "reasoning"], message: "Invalid input: expected string, received undefined" },
      { expected: "number", code: "invalid_type", path: ["messages", 0, "activeIndex"], message: "Invalid input: expected number, received undefined" },
    ];
    expect([...useToastStore().toasts.values()][0]!.message).toBe(JSON.stringify(problems, null, 2));
  });

  it("shows a refusal of the host, which is no error object, as an unknown error", async () => {
    const chatId = await makeChat([message("m1", CY, "Hi")]);
    backend.host.connection().exec("CREATE TRIGGER refuse BEFORE UPDATE ON chats BEGIN SELECT RAISE(ABORT, 'disk gone'); END");
    try {
      const page = await open(`/chat/${chatId}`);
      await type(page, "/send More");
      await composer(page).trigger("keydown", { key: "Enter" });
      await until(() => useToastStore().toasts.size === 1);
      expect([...useToastStore().toasts.values()][0]!.message).toBe("An unknown error occurred");
    } finally {
      backend.host.connection().exec("DROP TRIGGER refuse");
    }
  });

  it.each([
    { name: "no active preset", preset: "", path: () => "/chat/whatever1", error: "No active generation connection. Please create one.", lands: "/presets" },
    { name: "a missing chat", preset: undefined, path: () => "/chat/missing-chat", error: "Chat not found", lands: "/chat/missing-chat" },
  ])("fails its set-up with $name", async ({ preset, path, error, lands }) => {
    if (preset !== undefined) useSettingsStore().preset = preset;
    await open(path());
    expect(pageErrors).toEqual([error]);
    expect(router.currentRoute.value.path).toBe(lands);
  });
});

describe("long chats", () => {
  it("draws the messages at the end and the others only while they are near the view", async () => {
    const chatId = await makeChat(Array.from({ length: 40 }, (_, index) => message(`m${index}`, CY, `Text ${index}`)));
    const page = await open(`/chat/${chatId}`);
    expect(page.findAll("[data-message-id]")).toHaveLength(40);
    expect(messageTexts(page)).toEqual(Array.from({ length: 20 }, (_, index) => `Text ${index + 20}`));
    scrollIntoView(page.get("[data-message-id=m3]").element);
    await settle();
    expect(page.get("[data-message-id=m3]").text()).toContain("Text 3");
    expect(page.find("[data-message-id=m2] .messageText").exists()).toBe(false);

    scrollIntoView(page.get("[data-message-id=m3]").element, false);
    scrollIntoView(page.get("[data-message-id=m39]").element, false);
    await settle();
    expect(page.find("[data-message-id=m3] .messageText").exists()).toBe(false);
    expect(page.get("[data-message-id=m39]").text()).toContain("Text 39");
  });
});

describe("message view", () => {
  const versions = { activeIndex: 1, alternatives: [{ content: "first", reasoning: "" }, { content: "third", reasoning: "" }] };

  it("shows names, the info card, and the swipe bar only on the last message that is not a note", async () => {
    const chatId = await makeChat([
      message("m1", CY, "Hi", { meta: { model: "Local / test-model", timeTaken: 3.14159, tokens: 12 } }),
      message("m2", "gone-char", "Who?"),
      message("m3", CY, "second", versions),
    ]);
    await data.chatRepository.update(chatId, { ...(await data.chatRepository.get(chatId)), totalTokens: 12345 });
    const page = await open(`/chat/${chatId}`);
    const wrappers = page.findAll("[data-message-id]");
    expect(wrappers.map((node) => node.find(".font-bold").text())).toEqual(["Cy", "Missing Character", "Cy"]);
    await wrappers[0]!.find(".relative").trigger("mouseenter");
    expect(wrappers[0]!.findAll("[data-role=message-info] div").map((line) => line.text())).toEqual([
      "#1",
      "Local / test-model",
      "Time: 3.14s",
      "Tokens: 12",
      `Total Tokens: ${(12345).toLocaleString()}`,
    ]);
    expect(page.findAll("[data-role=swipe-counter]").map((node) => node.text())).toEqual(["2 / 3"]);
    expect(byTitle(page, "Previous swipe")).toHaveLength(1);
    expect(byTitle(page, "Next swipe")).toHaveLength(1);
    expect(byTitle(page, "Regenerate Message")).toHaveLength(1);

    await page.get("[title='Previous swipe']").trigger("click");
    await settle();
    expect(page.get("[data-role=swipe-counter]").text()).toBe("1 / 3");
    expect(byTitle(page, "Previous swipe")).toHaveLength(0);

    await page.findAll("[title='Delete Message']")[2]!.trigger("click");
    await page.findAll("[title='Delete Message']")[1]!.trigger("click");
    await settle();
    expect(byTitle(page, "Regenerate Message")).toHaveLength(1);
    expect((await data.chatRepository.get(chatId)).messages.map((m) => m.id)).toEqual(["m1"]);
  });

  it("shows no swipe bar on a last system note, and reasoning as text behind a toggle", async () => {
    const chatId = await makeChat([message("m1", CY, "Hi", { reasoning: "<b>plan</b>" }), message("m2", "SYSTEM_NOTE", "Note")]);
    const page = await open(`/chat/${chatId}`);
    expect(page.findAll("[data-message-id]")[1]!.find(".font-bold").text()).toBe("System Note");
    expect(byTitle(page, "Regenerate Message")).toHaveLength(0);
    expect(page.find("[data-role=reasoning]").exists()).toBe(false);
    await page.get("[title='Show/Hide reasoning']").trigger("click");
    expect(page.get("[title='Show/Hide reasoning']").text()).toBe("Show Thinking");
    expect(page.get("[data-role=reasoning]").text()).toBe("<b>plan</b>");
  });

  it("shows reasoning with a letter's long run of marks in text nodes of 30 marks, the text unchanged", async () => {
    const reasoning = `a${"\u0301".repeat(75)} b`;
    const chatId = await makeChat([message("m1", CY, "Hi", { reasoning })]);
    const page = await open(`/chat/${chatId}`);
    await page.get("[title='Show/Hide reasoning']").trigger("click");
    const shown = page.get<HTMLElement>("[data-role=reasoning]").element;
    const texts = [...shown.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE).map((node) => node.textContent ?? "");
    expect(texts.join("")).toBe(reasoning);
    expect(texts.filter((text) => text !== "").map((text) => [...text].length)).toEqual([31, 30, 17]);
  });

  it("edits in place: Ctrl+Enter stores the text as typed, Escape drops it", async () => {
    const chatId = await makeChat([message("m1", CY, "Original")]);
    const page = await open(`/chat/${chatId}`);
    await page.get("[title='Edit Message']").trigger("click");
    await settle();
    const editor = page.get<HTMLElement>("[data-message-id] [contenteditable]");
    expect(editor.text()).toBe("Original");
    editor.element.textContent = "Changed";
    await editor.trigger("input");
    await editor.trigger("keydown", { key: "Escape" });
    expect(page.find("[data-message-id] [contenteditable]").exists()).toBe(false);
    expect(messageTexts(page)).toEqual(["Original"]);

    await page.get("[title='Edit Message']").trigger("click");
    await settle();
    const again = page.get<HTMLElement>("[data-message-id] [contenteditable]");
    again.element.textContent = "   ";
    await again.trigger("input");
    await again.trigger("keydown", { key: "Enter" });
    expect((await data.chatRepository.get(chatId)).messages[0]!.content).toBe("Original");
    await again.trigger("keydown", { key: "Enter", ctrlKey: true });
    await settle();
    expect((await data.chatRepository.get(chatId)).messages[0]!.content).toBe("   ");
    expect(page.find("[data-message-id] [contenteditable]").exists()).toBe(false);
  });
});

describe("chat creation and editing", () => {
  /** Adds the first character whose name holds the text, through the picker's field. */
  async function addCharacter(page: VueWrapper, text: string): Promise<void> {
    const search = page.get<HTMLInputElement>("input[placeholder='Search Characters']");
    await search.trigger("focus");
    await search.setValue(text);
    await search.trigger("keydown", { key: "Enter" });
  }

  it("creates a chat with greetings for the chosen user and opens it", async () => {
    const page = await open("/create-chat");
    expect(page.get("[title='Create chat']").attributes("disabled")).toBeDefined();
    expect(page.text()).not.toContain("Lore");
    const search = page.get<HTMLInputElement>("input[placeholder='Search Characters']");
    await search.trigger("focus");
    await search.setValue("c");
    await search.trigger("keydown", { key: "Enter" });
    await search.setValue("");
    await search.trigger("keydown", { key: "ArrowDown" });
    await search.trigger("keydown", { key: "Enter" });
    await settle();
    expect(page.findAll("[data-role=selected-character] .font-bold").map((node) => node.text())).toEqual(["Cy", "Bob"]);
    expect(page.findAll("[data-role=character-options] a").map((node) => node.text())).toEqual(["Ann"]);
    await search.trigger("keydown", { key: "Enter" });
    await page.findAll("input[name=userCharacter]")[2]!.setValue(true);
    await page.get("[data-role=chat-instruction]").setValue("Keep it short");
    await page.get("[title='Create chat']").trigger("click");
    await settle();

    expect(router.currentRoute.value.name).toBe("chat");
    const chat = await data.chatRepository.get(router.currentRoute.value.params.id as string);
    expect(chat).toMatchObject({ name: "", userCharacter: ANN, characters: [CY, BOB, ANN], instruction: "Keep it short", archived: false });
    expect(chat.messages.map((m) => [m.characterId, m.content, m.alternatives.map((a) => a.content)])).toEqual([
      [CY, "Hello Ann.", ["Hi again, Ann."]],
      [ANN, "Ann waves.", []],
    ]);
    await until(() => messageTexts(page).length === 2);
    expect(messageTexts(page)).toEqual(["Hello Ann.", "Ann waves."]);
  });

  it("updates the selections in name order without losing messages stored meanwhile, and clears summaries", async () => {
    const loreId = await data.loreRepository.create({
      name: "World",
      entries: ["a", "b", "c", "d", "e"].map((id) => ({ id, name: id === "a" ? "A" : `Entry ${id}`, content: "x" })),
    });
    const chatId = await data.chatRepository.create({
      name: "Old",
      userCharacter: ANN,
      characters: [CY, ANN],
      lore: [{ id: loreId, disabledEntries: ["a", "b", "gone"] }],
      createDate: 1,
      messages: [message("m1", CY, "Hi", { summary: "greeting", meta: { summaryTokens: 4 } })],
    });
    const page = await open(`/edit-chat/${chatId}`);
    expect(page.get("[data-role=enabled-count]").text()).toBe("3/5");
    await page.get("[data-role=chat-name]").setValue("Renamed");
    await page.get("[title='Clear all message summaries']").trigger("click");
    await settle();
    let stored = await data.chatRepository.get(chatId);
    expect(stored.name).toBe("Renamed");
    expect(stored.messages[0]).not.toHaveProperty("summary");
    expect(stored.messages[0]!.meta).toEqual({ summaryTokens: 4 });
    expect([...useToastStore().toasts.values()].map((toast) => toast.message)).toEqual(["Cleared summaries"]);

    // A reply stored after the page was opened must survive the page's write.
    await data.chatRepository.update(chatId, { ...stored, messages: [...stored.messages, message("m2", CY, "Later")] });
    const search = page.get<HTMLInputElement>("input[placeholder='Search Characters']");
    await search.trigger("focus");
    await search.setValue("bob");
    await search.trigger("keydown", { key: "Enter" });
    await page.get("[title='Remove lore book']").trigger("click");
    await page.get("[title='Save chat changes']").trigger("click");
    await settle();
    stored = await data.chatRepository.get(chatId);
    expect(stored).toMatchObject({ name: "Renamed", characters: [ANN, CY, BOB], lore: [] });
    expect(stored.messages.map((m) => m.id)).toEqual(["m1", "m2"]);
    expect(router.currentRoute.value.name).toBe("chats");
  });

  it("writes once for a double click on Create chat, Update and Clear Summaries", async () => {
    const page = await open("/create-chat");
    await addCharacter(page, "cy");
    await page.get("input[name=userCharacter]").setValue(true);
    const create = page.get("[title='Create chat']");
    void create.trigger("click");
    await create.trigger("click");
    await settle();
    await until(() => router.currentRoute.value.name === "chat");
    expect(backend.host.connection().prepare("SELECT id FROM chats").all()).toHaveLength(1);

    const chatId = router.currentRoute.value.params.id as string;
    // The chat opened: its page, find bar and window listener included, goes before the next page.
    await unmountPage(wrapper);
    const edit = await open(`/edit-chat/${chatId}`);
    for (const title of ["Clear all message summaries", "Save chat changes"]) {
      const button = edit.get(`[title='${title}']`);
      void button.trigger("click");
      await button.trigger("click");
      await settle();
    }
    await until(() => router.currentRoute.value.name === "chats");
    expect([...useToastStore().toasts.values()].map((toast) => toast.message)).toEqual(["Cleared summaries", "Updated"]);
    expect(router.currentRoute.value.name).toBe("chats");
  });

  const userProblem = (page: VueWrapper) => page.find("[data-role=user-character-problem]");

  it("creates no chat until one character is marked as the user, and says so at the choice", async () => {
    const page = await open("/create-chat");
    await addCharacter(page, "cy");
    expect(userProblem(page).exists()).toBe(false);
    await page.get("[title='Create chat']").trigger("click");
    await settle();
    expect(backend.host.connection().prepare("SELECT id FROM chats").all()).toEqual([]);
    expect(router.currentRoute.value.name).toBe("create-chat");
    expect(userProblem(page).text()).toBe("One character must be marked as the user.");

    await page.get("input[name=userCharacter]").setValue(true);
    expect(userProblem(page).exists()).toBe(false);
    await page.get("[title='Create chat']").trigger("click");
    await until(() => router.currentRoute.value.name === "chat");
    const chat = await data.chatRepository.get(router.currentRoute.value.params.id as string);
    expect(chat).toMatchObject({ userCharacter: CY, characters: [CY] });
    expect(chat.messages[0]!.content).toBe("Hello Cy.");
  });

  // Every write of the editing page carries the user choice, so each is held back alike.
  const editWrites = [
    { button: "Save chat changes", toast: "Updated", route: "chats" },
    { button: "Clear all message summaries", toast: "Cleared summaries", route: "edit-chat" },
  ];
  it.each(
    editWrites.flatMap((write) => [
      { ...write, problem: "the user character is removed", userCharacter: ANN, removeUser: true },
      { ...write, problem: "the chat was stored without one", userCharacter: "", removeUser: false },
    ]),
  )("refuses $button while $problem, until one is marked", async ({ button, toast, route, userCharacter, removeUser }) => {
    const messages = [message("m1", CY, "Hi", { summary: "greeting" })];
    const chatId = await data.chatRepository.create({ name: "Kept", userCharacter, characters: [ANN, CY], lore: [], createDate: 1, messages });
    const page = await open(`/edit-chat/${chatId}`);
    if (removeUser) await page.findAll("[title='Remove character from chat']")[0]!.trigger("click");
    await page.get("[data-role=chat-name]").setValue("Changed");
    await page.get(`[title='${button}']`).trigger("click");
    await settle();
    expect(await data.chatRepository.get(chatId)).toMatchObject({ name: "Kept", userCharacter, characters: [ANN, CY], messages });
    expect(router.currentRoute.value.name).toBe("edit-chat");
    expect(userProblem(page).text()).toBe("One character must be marked as the user.");
    expect(useToastStore().toasts.size).toBe(0);

    await page.findAll("input[name=userCharacter]").at(-1)!.setValue(true);
    expect(userProblem(page).exists()).toBe(false);
    await page.get(`[title='${button}']`).trigger("click");
    await settle();
    expect(await data.chatRepository.get(chatId)).toMatchObject({ name: "Changed", userCharacter: CY });
    expect([...useToastStore().toasts.values()].map((shown) => shown.message)).toEqual([toast]);
    expect(router.currentRoute.value.name).toBe(route);
  });

  it("sends a missing chat back to the list", async () => {
    await open("/edit-chat/missing-chat");
    expect(pageErrors).toEqual(["Chat not found"]);
    expect(router.currentRoute.value.name).toBe("chats");
  });
});

describe("slash-command picker", () => {
  const rows = (page: VueWrapper, list: string) =>
    page.findAll(`[data-role=${list}] a`).map((row) => row.findAll("span").map((part) => part.text()).join(" | "));
  // The text as the composer holds it, trailing blank included.
  const typed = (page: VueWrapper) => composer(page).element.textContent;
  const active = (page: VueWrapper, list: string) => page.find(`[data-role=${list}] a.menu-active .font-bold`).text();

  async function press(page: VueWrapper, key: string): Promise<KeyboardEvent> {
    const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
    composer(page).element.dispatchEvent(event);
    await settle();
    return event;
  }

  it("completes a command and a name with the keyboard, and sends nothing meanwhile", async () => {
    const chatId = await makeChat([], [ANN, CY, BOB]);
    await data.characterRepository.update(BOB, { ...(await data.characterRepository.get(BOB)), tagline: "" });
    const page = await open(`/chat/${chatId}`);
    await type(page, "/re");
    expect(rows(page, "command-list")).toEqual([
      "/reply | Trigger a reply with a custom instruction",
      "/reply-as | Force a specific character to respond",
      "/regen | Regenerate the last AI message with optional instructions",
    ]);
    expect(active(page, "command-list")).toBe("/reply");
    await press(page, "ArrowUp");
    expect(active(page, "command-list")).toBe("/regen");
    await press(page, "ArrowDown");
    await press(page, "ArrowDown");
    expect(active(page, "command-list")).toBe("/reply-as");
    expect((await press(page, "Enter")).defaultPrevented).toBe(true);
    expect(typed(page)).toBe("/reply-as ");
    expect(page.find("[data-role=command-list]").exists()).toBe(false);

    // The user character is never offered; an empty tagline reads "Character".
    expect(rows(page, "character-list")).toEqual(["Cy | Cy's line", "Bob | Character"]);
    await type(page, "/reply-as B");
    expect(rows(page, "character-list")).toEqual(["Bob | Character"]);
    expect((await press(page, "Escape")).defaultPrevented).toBe(true);
    await press(page, "Enter");
    expect(typed(page)).toBe("/reply-as Bob ");
    expect(page.find("[data-role=character-list]").exists()).toBe(false);
    expect(server.completions).toHaveLength(0);
    expect(localStorage.getItem(`chat-draft-${chatId}`)).toBe("/reply-as Bob ");
    // With no list shown the keys are the composer's again.
    expect((await press(page, "Escape")).defaultPrevented).toBe(false);
  });

  it("inserts a row pressed with the mouse, and starts again at the first row after typing", async () => {
    const page = await open(`/chat/${await makeChat()}`);
    await type(page, "/");
    const commandRows = page.findAll("[data-role=command-list] a");
    expect(commandRows).toHaveLength(7);
    await commandRows[4]!.trigger("mouseenter");
    expect(active(page, "command-list")).toBe("/send-as");
    await type(page, "/s");
    expect(active(page, "command-list")).toBe("/send");
    await page.findAll("[data-role=command-list] a")[1]!.trigger("mousedown");
    expect(typed(page)).toBe("/send-as ");
    await page.get("[data-role=character-list] a").trigger("mousedown");
    expect(typed(page)).toBe("/send-as Cy ");
  });

  it("lists the characters in the loaded order, also one whose identifier is all digits", async () => {
    const digits = "12345678";
    await data.characterRepository.create({ id: digits, name: "Dee", definition: "Someone.", tagline: "", greetings: [] });
    const page = await open(`/chat/${await makeChat([], [ANN, BOB, digits, CY])}`);
    await type(page, "/send-as ");
    // Ascending identifier: "0cy000001", "12345678", "bbob00001"; the user character Ann is left out.
    expect(page.findAll("[data-role=character-list] a .font-bold").map((row) => row.text())).toEqual(["Cy", "Dee", "Bob"]);
  });

  it("fails outside a chat page", async () => {
    const { mount } = await import("@vue/test-utils");
    const Picker = (await import("./components/ChatSlashCommandPicker.vue")).default;
    expect(() => mount(Picker, { props: { modelValue: "/" } })).toThrow("SlashCommandPicker must be used within a chat session provider");
  });
});

describe("find in chat", () => {
  const findField = (page: VueWrapper) => page.get<HTMLInputElement>("input[placeholder='Find in chat...']");
  const counter = (page: VueWrapper) => page.get("[data-role=match-counter]").text();
  const ringed = (page: VueWrapper) => page.findAll("[data-message-id].ring-2").map((node) => node.attributes("data-message-id"));

  function shortcut(init: KeyboardEventInit = { key: "f", ctrlKey: true }): KeyboardEvent {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    window.dispatchEvent(event);
    return event;
  }

  async function search(page: VueWrapper, text: string): Promise<void> {
    await findField(page).setValue(text);
    await settle();
  }

  async function fieldKey(page: VueWrapper, init: KeyboardEventInit): Promise<void> {
    await findField(page).trigger("keydown", init);
    await settle();
  }

  const harbourChat = () =>
    makeChat([
      message("m1", CY, "The harbour at dawn"),
      message("m2", ANN, "Nothing here", { reasoning: "harbour in thought", alternatives: [{ content: "harbour swipe", reasoning: "" }], activeIndex: 0 }),
      message("m3", CY, "HARBOUR lights"),
      message("m4", ANN, "back to the Harbour"),
    ]);

  it("opens with Ctrl+F or Cmd+F, steps through the matches with wrapping, and closes with Escape", async () => {
    const page = await open(`/chat/${await harbourChat()}`);
    expect(page.get("[data-role=find-bar]").isVisible()).toBe(false);
    expect(shortcut({ key: "F", ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(false);
    expect(shortcut().defaultPrevented).toBe(true);
    await settle();
    expect(page.get("[data-role=find-bar]").isVisible()).toBe(true);
    expect(document.activeElement).toBe(findField(page).element);
    expect(counter(page)).toBe("");

    await search(page, "harbour");
    expect(counter(page)).toBe("1 / 3");
    expect(ringed(page)).toEqual(["m1"]);
    await fieldKey(page, { key: "Enter" });
    await fieldKey(page, { key: "Enter" });
    expect([counter(page), ringed(page)]).toEqual(["3 / 3", ["m4"]]);
    await fieldKey(page, { key: "Enter" });
    expect(counter(page)).toBe("1 / 3");
    await fieldKey(page, { key: "Enter", shiftKey: true });
    expect([counter(page), ringed(page)]).toEqual(["3 / 3", ["m4"]]);
    await page.get("[title='Previous match (Shift+Enter)']").trigger("click");
    await settle();
    expect(ringed(page)).toEqual(["m3"]);
    await fieldKey(page, { key: "Enter", ctrlKey: true });
    expect(ringed(page)).toEqual(["m3"]);

    // Pressed again while open: the query stays.
    findField(page).element.blur();
    shortcut({ key: "f", metaKey: true });
    await settle();
    expect(document.activeElement).toBe(findField(page).element);
    expect(findField(page).element.value).toBe("harbour");

    await search(page, "   ");
    expect([counter(page), ringed(page)]).toEqual(["No results", []]);
    await search(page, "lights");
    expect(ringed(page)).toEqual(["m3"]);
    await fieldKey(page, { key: "Escape" });
    expect(page.get("[data-role=find-bar]").isVisible()).toBe(false);
    expect(findField(page).element.value).toBe("");
    expect(ringed(page)).toEqual([]);
  });

  it("draws a match that was still a placeholder", async () => {
    const chatId = await makeChat(Array.from({ length: 40 }, (_, index) => message(`m${index}`, CY, index === 2 ? "A needle here" : `Text ${index}`)));
    const page = await open(`/chat/${chatId}`);
    expect(page.find("[data-message-id=m2] .messageText").exists()).toBe(false);
    shortcut();
    await search(page, "needle");
    expect(page.get("[data-message-id=m2] .messageText").text()).toBe("A needle here");
  });

  it("keeps the current match while a reply streams in, and leaves the key alone once the page is gone", async () => {
    const chatId = await harbourChat();
    const page = await open(`/chat/${chatId}`);
    shortcut();
    await search(page, "harbour");
    await fieldKey(page, { key: "Enter" });
    expect([counter(page), ringed(page)]).toEqual(["2 / 3", ["m3"]]);

    server.script({ text: ["The ", "harbour ", "again"], hold: 2 });
    await type(page, "Tell me more");
    await composer(page).trigger("keydown", { key: "Enter" });
    await until(() => messageTexts(page).at(-1) === "The");
    server.release(1);
    await until(() => counter(page) === "2 / 4");
    expect(ringed(page)).toEqual(["m3"]);
    server.release();
    await until(() => byTitle(page, "Send").length === 1);
    await settle();
    expect([counter(page), ringed(page)]).toEqual(["2 / 4", ["m3"]]);

    await router.push("/chats");
    await settle();
    expect(shortcut().defaultPrevented).toBe(false);
  });
});
