// @vitest-environment happy-dom
// The preset list, mounted on the real data layer, with a credential store that can be made to refuse.
import "fake-indexeddb/auto";
import type { VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../stores/settings";
import { useToastStore } from "../stores/toast";
import { clearTables, createLocalPreset, useChatBackend } from "../test-support/chat-backend";
import { mountPage, settle, unmountPage } from "../test-support/page-shell";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);

const credentials = vi.hoisted(() => ({ entries: new Map<string, string>(), refusal: undefined as string | undefined }));
vi.mock("../credentials", () => {
  const check = () => {
    if (credentials.refusal !== undefined) throw new Error(credentials.refusal);
  };
  return {
    getCredential: async (_kind: string, name: string) => credentials.entries.get(name) ?? null,
    setCredential: async (_kind: string, name: string, value: string) => {
      check();
      credentials.entries.set(name, value);
    },
    deleteCredential: async (_kind: string, name: string) => {
      check();
      credentials.entries.delete(name);
    },
  };
});

const backend = useChatBackend();
const stub = { render: () => null };
let wrapper: VueWrapper | undefined;
const pageErrors: string[] = [];

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
  pageErrors.length = 0;
  credentials.entries.clear();
  credentials.refusal = undefined;
  clearTables(backend.host, ["generation_presets"]);
});

afterEach(async () => {
  await unmountPage(wrapper);
  wrapper = undefined;
});

async function openList(): Promise<VueWrapper> {
  ({ wrapper } = await mountPage(
    [
      { path: "/presets", name: "presets", component: () => import("./PresetListPage.vue") },
      { path: "/presets/new", name: "create-preset", component: stub },
      { path: "/presets/:id", name: "edit-preset", component: stub },
    ],
    "/presets",
    pageErrors,
  ));
  return wrapper;
}

const cardNames = (page: VueWrapper) => page.findAll(".card-title").map((title) => title.text());

function menuEntry(page: VueWrapper, presetName: string, entry: string) {
  const card = page.findAll(".card").find((c) => c.find(".card-title").text() === presetName)!;
  return card.findAll("button").find((button) => button.text() === entry)!;
}

const toastTexts = () => [...useToastStore().toasts.values()].map((toast) => [toast.type, toast.message]);

describe("the preset list when the credential store refuses", () => {
  it("still drops a deleted preset from the list and the settings, and reports the kept key", async () => {
    const gone = await createLocalPreset(backend, { name: "Gone" });
    const kept = await createLocalPreset(backend, { name: "Kept" });
    credentials.entries.set(gone, "sk-gone");
    useSettingsStore().preset = gone;
    const page = await openList();
    credentials.refusal = "The keyring is locked";

    await menuEntry(page, "Gone", "Delete").trigger("click");
    await page.find('button[title="Confirm deletion"]').trigger("click");
    await settle();

    expect(cardNames(page)).toEqual(["Kept"]);
    expect(useSettingsStore().preset).toBe(kept);
    expect(toastTexts()).toEqual([["alert-error", "The keyring is locked"]]);
    expect(pageErrors).toEqual([]);
  });

  it("leaves no copy behind when the copy's key cannot be stored, and reports the failure", async () => {
    const source = await createLocalPreset(backend, { name: "Local" });
    credentials.entries.set(source, "sk-local");
    const page = await openList();
    credentials.refusal = "The keyring is locked";

    await menuEntry(page, "Local", "Duplicate").trigger("click");
    await settle();

    expect(cardNames(page)).toEqual(["Local"]);
    expect(backend.host.connection().prepare("SELECT name FROM generation_presets").pluck().all()).toEqual(["Local"]);
    expect(pageErrors).toEqual(["The keyring is locked"]);
    expect(toastTexts()).toEqual([]);
  });
});
