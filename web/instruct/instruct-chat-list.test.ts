// @vitest-environment happy-dom
// The instruct chat list on the real data layer, with real files behind scripted dialogs.
import "fake-indexeddb/auto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { Router } from "vue-router";
import type { InstructChat } from "../data/schema";
import { useToastStore } from "../stores/toast";
import { instructMessage as message } from "../test-support/chat-backend";
import { fileHost } from "../test-support/file-host-standin";
import { mountPage, settle, unmountPage } from "../test-support/page-shell";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";
import { shownChats } from "./instruct-chat-list";

vi.mock("../bridge", async () => (await import("../test-support/file-host-standin")).fileHostBridge);

let host: SqlHostStandin;
let data: typeof import("../data/database");
let folder: string;
let wrapper: VueWrapper | undefined;
let router: Router;
const pageErrors: string[] = [];

beforeAll(async () => {
  host = new SqlHostStandin();
  useSqlHostStandin(host);
  data = await import("../data/database");
  // Loaded once here, so that the first test does not pay for it.
  await import("./InstructChatListPage.vue");
  folder = mkdtempSync(join(tmpdir(), "calvora-instruct-files-"));
});

afterAll(() => {
  host.dispose();
  rmSync(folder, { recursive: true, force: true });
});

beforeEach(() => {
  setActivePinia(createPinia());
  pageErrors.length = 0;
  fileHost.reset();
  host.connection().exec("DELETE FROM instruct_chats");
});

afterEach(async () => {
  await unmountPage(wrapper);
  wrapper = undefined;
});


function addChat(fields: Partial<InstructChat> & { name: string }): Promise<string> {
  return data.instructChatRepository.create({ createDate: 1000, messages: [], ...fields });
}

async function openList(): Promise<VueWrapper> {
  const stub = { render: () => null };
  ({ wrapper, router } = await mountPage(
    [
      { path: "/instruct-chats", name: "instruct-chats", component: () => import("./InstructChatListPage.vue") },
      { path: "/instruct/:id", name: "instruct-chat", component: stub },
    ],
    "/instruct-chats",
    pageErrors,
  ));
  return wrapper;
}

const cardNames = (page: VueWrapper) => page.findAll(".card-title").map((title) => title.text());
const toastTexts = () => [...useToastStore().toasts.values()].map((toast) => [toast.type, toast.message]);
const storedChats = () => host.connection().prepare("SELECT * FROM instruct_chats").all() as Record<string, unknown>[];

function card(page: VueWrapper, name: string) {
  const found = page.findAll(".card").find((c) => c.find(".card-title").text() === name);
  if (found === undefined) throw new Error(`no card named ${name}`);
  return found;
}

async function pick(page: VueWrapper, chatName: string, entry: string): Promise<void> {
  await card(page, chatName).findAll("button").find((button) => button.text() === entry)!.trigger("click");
  await settle();
}

const topButton = (page: VueWrapper, title: string) => page.find(`#button-slot button[title="${title}"]`);

describe("the shown list", () => {
  const chat = (name: string, lastUpdate: number, createDate: number, messages: number, archived = false) =>
    ({ name, lastUpdate, createDate, archived, messages: Array.from({ length: messages }, (_, i) => message(`m${i}`, "user", "x")) }) as InstructChat;
  const chats = [chat("A", 2, 30, 1), chat("B", 3, 10, 5), chat("C", 1, 20, 5, true), chat("D", 3, 40, 0)];

  it.each([
    ["newest-update", false, ["B", "D", "A"]],
    ["oldest-update", false, ["A", "B", "D"]],
    ["newest-create", false, ["D", "A", "B"]],
    ["oldest-create", true, ["B", "C", "A", "D"]],
    ["most-messages", true, ["B", "C", "A", "D"]],
  ] as const)("sorts by %s (archived shown: %s), equal keys in stored order", (key, archived, names) => {
    expect(shownChats(chats, key, archived).map((c) => c.name)).toEqual(names);
  });
});

describe("the instruct chat list", () => {
  it("shows the cards' dates and counts, hides archived chats until asked, and says when there is nothing", async () => {
    await addChat({ name: "Busy", totalTokens: 12345, messages: [message("m1", "user", "hi")], lastUpdate: Date.UTC(2025, 0, 2, 3, 4) });
    await addChat({ name: "Shelved", archived: true });
    const page = await openList();

    expect(cardNames(page)).toEqual(["Busy"]);
    const text = card(page, "Busy").text();
    expect(text).toContain("Messages: 1, Total Tokens: 12,345");
    expect(text).toContain(`Updated: ${new Date(Date.UTC(2025, 0, 2, 3, 4)).toLocaleString(undefined, { year: "numeric", month: "long", day: "numeric", hour: "2-digit", minute: "2-digit" })}`);
    expect(text).toMatch(/Created: .*1970/);

    await page.find('input[type="checkbox"]').setValue(true);
    expect(cardNames(page)).toEqual(["Shelved", "Busy"]);
    expect(card(page, "Shelved").classes()).toContain("border-warning");
    expect(card(page, "Shelved").text()).toContain("Messages: 0");
    expect(card(page, "Shelved").text()).not.toContain("Total Tokens");

    await pick(page, "Busy", "Archive");
    await page.find('input[type="checkbox"]').setValue(false);
    expect(page.text()).toContain('No instruct chats yet. Click "+ New Chat" to get started.');
    expect(toastTexts()).toEqual([["alert-success", "Chat archived"]]);
  });

  it("creates a chat named by the local date and time with the default prompt, and opens it", async () => {
    const page = await openList();
    const before = Date.now();
    await topButton(page, "Create a new chat").trigger("click");
    await settle();

    const [stored] = storedChats();
    expect(stored).toMatchObject({ system_prompt: "You are a helpful assistant.", archived: 0, messages: "[]", total_tokens: 0 });
    expect(stored.create_date).toBeGreaterThanOrEqual(before);
    expect(stored.name).toBe(new Date(stored.create_date as number).toLocaleString());
    expect(router.currentRoute.value).toMatchObject({ name: "instruct-chat", params: { id: stored.id } });
  });

  it("writes once for a double click on New Chat and on Duplicate", async () => {
    await addChat({ name: "Kept" });
    const page = await openList();
    const duplicate = card(page, "Kept").findAll("button").find((button) => button.text() === "Duplicate")!;
    void duplicate.trigger("click");
    await duplicate.trigger("click");
    await settle();
    expect(storedChats()).toHaveLength(2);

    const create = topButton(page, "Create a new chat");
    void create.trigger("click");
    await create.trigger("click");
    await settle();
    expect(storedChats()).toHaveLength(3);
    expect(router.currentRoute.value.name).toBe("instruct-chat");
  });

  it("renames only to a name that is not blank, and moves the chat to the top", async () => {
    await addChat({ name: "Old", lastUpdate: 1 });
    await addChat({ name: "Other", lastUpdate: 2 });
    const page = await openList();
    expect(cardNames(page)).toEqual(["Other", "Old"]);

    await pick(page, "Old", "Rename");
    const field = page.find('input[placeholder="Chat name..."]');
    expect((field.element as HTMLInputElement).value).toBe("Old");
    await field.setValue("   ");
    await page.find('button[title="Save new name"]').trigger("click");
    await settle();
    expect((page.find("dialog").element as HTMLDialogElement).open).toBe(true);
    expect(storedChats().map((c) => c.name)).toEqual(["Old", "Other"]);

    await field.setValue("  New name ");
    await field.trigger("keydown", { key: "Enter" });
    await settle();
    expect((page.find("dialog").element as HTMLDialogElement).open).toBe(false);
    expect(cardNames(page)).toEqual(["New name", "Other"]);
    expect(toastTexts()).toEqual([["alert-success", "Chat renamed"]]);
  });

  it("duplicates with the same name and archived state, and deletes only once confirmed", async () => {
    await addChat({ name: "Twin", archived: true, totalTokens: 5, messages: [message("m1", "user", "hi")] });
    const page = await openList();
    await page.find('input[type="checkbox"]').setValue(true);

    await pick(page, "Twin", "Duplicate");
    const twins = storedChats();
    expect(twins).toHaveLength(2);
    expect(twins[1]).toMatchObject({ name: "Twin", archived: 1, total_tokens: 5, messages: twins[0].messages });
    expect(twins[1].id).not.toBe(twins[0].id);

    await pick(page, "Twin", "Unarchive");
    await pick(page, "Twin", "Delete");
    expect(storedChats()).toHaveLength(2);
    await page.find('button[title="Confirm deletion"]').trigger("click");
    await settle();
    expect(storedChats()).toHaveLength(1);
    expect(toastTexts()).toEqual([
      ["alert-success", "Chat duplicated"],
      ["alert-success", "Chat unarchived"],
      ["alert-success", "Chat deleted"],
    ]);
  });
});

describe("exchanging a chat as a file", () => {
  it("exports through the save dialog and imports the file as a new chat with the same messages", async () => {
    const messages = [
      message("m1", "user", "Question"),
      message("m2", "assistant", "Answer", { meta: { model: "x", timeTaken: 2 }, activeIndex: 1, alternatives: [{ content: "Old", reasoning: "" }] }),
    ];
    const id = await addChat({ name: "Ideas & Notes", systemPrompt: "Be kind.", createDate: 12345, totalTokens: 77, archived: true, messages });
    const path = join(folder, "exported.json");
    const page = await openList();
    await page.find('input[type="checkbox"]').setValue(true);

    fileHost.answers = [path];
    await pick(page, "Ideas & Notes", "Export");
    expect(fileHost.dialogs).toEqual([
      {
        command: "plugin:dialog|save",
        options: { defaultPath: expect.stringMatching(/^instruct_chat_ideas___notes_\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\.json$/), filters: [{ name: "JSON", extensions: ["json"] }] },
      },
    ]);
    expect(JSON.parse(readFileSync(path, "utf8"))).toMatchObject({ id, name: "Ideas & Notes", messages });

    fileHost.answers = [path];
    const beforeImport = Date.now();
    await topButton(page, "Import a chat from a file").trigger("click");
    await settle();
    expect(fileHost.dialogs[1]).toEqual({ command: "plugin:dialog|open", options: { multiple: false, directory: false, filters: [{ name: "JSON", extensions: ["json"] }] } });
    const imported = await data.instructChatRepository.get(storedChats().find((c) => c.id !== id)!.id as string);
    expect(imported).toMatchObject({ name: "Ideas & Notes", systemPrompt: "Be kind.", createDate: 12345, totalTokens: 77, archived: false, messages });
    expect(imported.lastUpdate).toBeGreaterThanOrEqual(beforeImport);
    expect(cardNames(page)).toEqual(["Ideas & Notes", "Ideas & Notes"]);
    expect(toastTexts()).toEqual([
      ["alert-success", "Chat exported"],
      ["alert-success", "Chat imported successfully"],
    ]);
  });

  it("gives an imported chat with an empty system prompt the default one", async () => {
    const path = join(folder, "empty-prompt.json");
    writeFileSync(path, JSON.stringify({ name: "Blank", systemPrompt: "", messages: [] }));
    const page = await openList();
    fileHost.answers = [path];
    await topButton(page, "Import a chat from a file").trigger("click");
    await settle();
    expect(storedChats()).toMatchObject([{ name: "Blank", system_prompt: "You are a helpful assistant." }]);
  });

  // A failed record check shows its own message: the JSON list of its problems.
  const problems = (...issues: object[]) => `Import failed: ${JSON.stringify(issues, null, 2)}`;
  it.each<[string, string, unknown]>([
    ["without messages", JSON.stringify({ name: "No messages" }),
      problems({ expected: "array", code: "invalid_type", path: ["messages"], message: "Invalid input: expected array, received undefined" })],
    ["that is no JSON", "{ not json", expect.stringMatching(/^Import failed: .*JSON/)],
    ["with a message of an unknown role", JSON.stringify({ name: "R", messages: [message("m", "user", "x", { role: "system" as "user" })] }),
      problems({ code: "invalid_value", values: ["user", "assistant"], path: ["messages", 0, "role"], message: 'Invalid option: expected one of "user"|"assistant"' })],
    ...[5, -1, 0.5].map((activeIndex): [string, string, unknown] => [
      `whose answer shows version ${activeIndex} of two`,
      JSON.stringify({ name: "V", messages: [message("a1", "assistant", "x", { activeIndex, alternatives: [{ content: "y", reasoning: "" }] })] }),
      problems({ code: "custom", message: `Message "a1": activeIndex ${activeIndex} is not a whole number from 0 to 1`, path: ["messages", 0, "activeIndex"] }),
    ]),
  ])("refuses a file %s and creates nothing", async (_case, text, expected) => {
    const path = join(folder, "bad.json");
    writeFileSync(path, text);
    const page = await openList();
    fileHost.answers = [path];
    await topButton(page, "Import a chat from a file").trigger("click");
    await settle();
    expect(storedChats()).toEqual([]);
    expect(toastTexts()).toEqual([["alert-error", expected]]);
    expect(topButton(page, "Import a chat from a file").attributes("disabled")).toBeUndefined();
  });

  it("asks and writes once for a double click on Export", async () => {
    await addChat({ name: "Once" });
    const page = await openList();
    fileHost.answers = [join(folder, "once.json")];
    const exportEntry = card(page, "Once").findAll("button").find((button) => button.text() === "Export")!;
    void exportEntry.trigger("click");
    await exportEntry.trigger("click");
    await settle();
    expect(fileHost.dialogs).toHaveLength(1);
    expect(fileHost.writes).toHaveLength(1);
    expect(toastTexts()).toEqual([["alert-success", "Chat exported"]]);
  });

  it("shows nothing and writes nothing when a dialog is cancelled, and reports a refused write", async () => {
    await addChat({ name: "Kept" });
    const page = await openList();
    fileHost.answers = [null, null];
    await pick(page, "Kept", "Export");
    await topButton(page, "Import a chat from a file").trigger("click");
    await settle();
    expect(toastTexts()).toEqual([]);
    expect(storedChats()).toHaveLength(1);

    fileHost.answers = [join(folder, "refused.json")];
    fileHost.refusal = "failed to write bytes to file at path: x with error: disk full";
    await pick(page, "Kept", "Export");
    expect(toastTexts()).toEqual([["alert-error", "Export failed: failed to write bytes to file at path: x with error: disk full"]]);
    expect(pageErrors).toEqual([]);
  });
});
