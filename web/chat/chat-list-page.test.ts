// @vitest-environment happy-dom
// The chat list, mounted on the real data layer.
import "fake-indexeddb/auto";
import type { VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import type { Router } from "vue-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useToastStore } from "../stores/toast";
import { chatMessage, clearTables, useChatBackend, type DataModule } from "../test-support/chat-backend";
import { mountPage, settle, unmountPage } from "../test-support/page-shell";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);
vi.mock("../credentials", () => ({ getCredential: async () => null }));

const backend = useChatBackend();
let data: DataModule;
let wrapper: VueWrapper | undefined;
let router: Router;
const pageErrors: string[] = [];

const ANN = "Auser0001";
const BOB = "bbob00001";
const stub = { render: () => null };

beforeEach(async () => {
  ({ data } = backend);
  setActivePinia(createPinia());
  pageErrors.length = 0;
  clearTables(backend.host, ["chats", "characters"]);
  for (const [id, name] of [
    [ANN, "Ann"],
    [BOB, "Bob"],
  ]) {
    await data.characterRepository.create({ id, name, definition: "Someone.", tagline: "", greetings: [] });
  }
});

afterEach(async () => {
  await unmountPage(wrapper);
  wrapper = undefined;
});

async function openList(): Promise<VueWrapper> {
  ({ wrapper, router } = await mountPage(
    [
      { path: "/chats", name: "chats", component: () => import("./ChatListPage.vue") },
      { path: "/chat/:id", name: "chat", component: stub },
      { path: "/edit-chat/:id", name: "edit-chat", component: stub },
      { path: "/create-chat", name: "create-chat", component: stub },
    ],
    "/chats",
    pageErrors,
  ));
  return wrapper;
}

const makeChat = (extra: Record<string, unknown>) =>
  data.chatRepository.create({ name: "", userCharacter: ANN, characters: [ANN, BOB], lore: [], createDate: 1, lastUpdate: 1, messages: [], ...extra });

const titles = (page: VueWrapper) => page.findAll("[data-role=chat-card] .card-title").map((title) => title.text());
const toasts = () => [...useToastStore().toasts.values()].map((toast) => [toast.type, toast.message]);

const cardOf = (page: VueWrapper, title: string) => page.findAll("[data-role=chat-card]").find((node) => node.find(".card-title").text() === title)!;

/** Opens the card's menu, as focusing its button does, and answers its entries. */
async function menuEntries(page: VueWrapper, title: string) {
  await cardOf(page, title).get("[title='More options']").trigger("focusin");
  return cardOf(page, title).findAll("li > *");
}

async function menuEntry(page: VueWrapper, title: string, entry: string) {
  return (await menuEntries(page, title)).find((node) => node.text() === entry)!;
}

describe("chat list", () => {
  it("shows the cards with their texts, and the line for an empty list", async () => {
    await makeChat({ name: "", characters: [BOB, ANN, "gone-char"], lastUpdate: Date.UTC(2025, 2, 5, 14, 7), messages: [chatMessage("m1", BOB, "Hi")] });
    await makeChat({ name: "Old tale", archived: true });
    const page = await openList();
    expect(page.get("#button-slot a").text()).toBe("+ Create Chat");
    expect(page.get("#button-slot a").attributes("title")).toBe("Create a new chat");
    expect(titles(page)).toEqual(["Bob Ann Unknown"]);
    const card = page.get("[data-role=chat-card]");
    const date = new Intl.DateTimeFormat(undefined, { year: "numeric", month: "long", day: "numeric", hour: "2-digit", minute: "2-digit" });
    expect(card.text()).toContain(`Updated: ${date.format(Date.UTC(2025, 2, 5, 14, 7))}`);
    expect(card.text()).toContain(`Created: ${date.format(1)}`);
    expect((await menuEntries(page, "Bob Ann Unknown")).map((node) => node.text())).toEqual(["Edit", "Duplicate", "Archive", "Delete"]);
    expect(page.findAll("select option").map((option) => option.text())).toEqual([
      "Recently Updated",
      "Oldest Updated",
      "Recently Created",
      "Oldest Created",
      "Most Messages",
    ]);

    await page.get("input[type=checkbox]").setValue(true);
    expect(titles(page)).toEqual(["Bob Ann Unknown", "Old tale"]);
    expect(page.findAll("[data-role=chat-card]")[1]!.classes()).toContain("outline-warning");
    expect((await menuEntry(page, "Old tale", "Unarchive")).exists()).toBe(true);

    await page.get("input[aria-label='Search chats']").setValue("ann");
    expect(titles(page)).toEqual(["Bob Ann Unknown", "Old tale"]);
    await page.get("input[aria-label='Search chats']").setValue("zzz");
    expect(page.text()).toContain("No chats match your search.");
  });

  it("says so when every chat is archived", async () => {
    await makeChat({ name: "Old tale", archived: true });
    const page = await openList();
    expect(page.text()).toContain("No chats yet. Make one to get started.");
  });

  it("archives, duplicates and deletes from the card's menu", async () => {
    await makeChat({ name: "First", lastUpdate: 2 });
    await makeChat({ name: "Second", lastUpdate: 3 });
    const page = await openList();
    expect(titles(page)).toEqual(["Second", "First"]);

    await (await menuEntry(page, "First", "Archive")).trigger("click");
    await settle();
    expect(titles(page)).toEqual(["Second"]);
    expect(toasts()).toEqual([["alert-success", "Chat archived"]]);

    await (await menuEntry(page, "Second", "Duplicate")).trigger("click");
    await settle();
    expect(titles(page)).toEqual(["Second", "Second"]);
    expect(toasts()).toContainEqual(["alert-success", "Chat duplicated"]);
    expect(router.currentRoute.value.name).toBe("chats");

    await (await menuEntry(page, "Second", "Delete")).trigger("click");
    const dialog = page.get("dialog");
    expect(dialog.text()).toContain("Delete Chat");
    expect(dialog.text()).toContain("Are you sure you want to delete this chat? This action cannot be undone.");
    await dialog.get("[title='Confirm deletion']").trigger("click");
    await settle();
    expect(titles(page)).toEqual(["Second"]);
    expect(toasts()).toContainEqual(["alert-success", "Chat deleted"]);
    expect(await backend.host.connection().prepare("SELECT count(*) AS n FROM chats").get()).toEqual({ n: 2 });
  });

  it("shows a failed change as an error and keeps the list", async () => {
    const id = await makeChat({ name: "Vanishing" });
    const page = await openList();
    await data.chatRepository.delete(id);
    await (await menuEntry(page, "Vanishing", "Archive")).trigger("click");
    await settle();
    expect(pageErrors).toEqual(["Chat not found"]);
    expect(titles(page)).toEqual(["Vanishing"]);
  });

  it("opens a chat from its card, but not from its menu corner", async () => {
    const id = await makeChat({ name: "Open me" });
    const page = await openList();
    await page.get("[title='More options']").trigger("click");
    await settle();
    expect(router.currentRoute.value.name).toBe("chats");
    await page.get("[data-role=chat-card] .card-title").trigger("click");
    await settle();
    expect(router.currentRoute.value.fullPath).toBe(`/chat/${id}`);
  });
});
