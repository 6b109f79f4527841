// @vitest-environment happy-dom
// The lorebook pages, mounted on the real data layer, with real files behind scripted dialogs.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Lorebook } from "../data/schema";
import { buildRpkg } from "../exchange/rpkg";
import { useToastStore } from "../stores/toast";
import { fileHost } from "../test-support/file-host-standin";
import { mountPage, settle, unmountPage, type MountedPage } from "../test-support/page-shell";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";

vi.mock("../bridge", async () => (await import("../test-support/file-host-standin")).fileHostBridge);
const host = new SqlHostStandin();
useSqlHostStandin(host);
afterAll(() => host.dispose());
const { loreRepository } = await import("../data/database");

// Loaded up front, so that compiling them does not eat into the first test's time.
const routes = [
  { path: "/lore", name: "lore", component: (await import("./LoreListPage.vue")).default },
  { path: "/lore/:id", name: "edit-lore", component: (await import("./LoreEditPage.vue")).default },
  { path: "/create-lore", name: "create-lore", component: (await import("./LoreCreatePage.vue")).default },
];

let page: MountedPage | undefined;
const errors: string[] = [];

beforeEach(() => {
  setActivePinia(createPinia());
  errors.length = 0;
  fileHost.reset();
  host.connection().exec("DELETE FROM lore");
});

afterEach(async () => {
  await unmountPage(page?.wrapper);
  page = undefined;
});

async function open(path: string): Promise<VueWrapper> {
  page = await mountPage(routes, path, errors);
  return page.wrapper;
}

const titled = (wrapper: VueWrapper, title: string) => wrapper.findAll(`[title="${title}"]`);
const toastTexts = () => [...useToastStore().toasts.values()].map((toast) => [toast.type, toast.message]);
const storedLore = () =>
  (host.connection().prepare("SELECT id, last_update AS lastUpdate, name, entries FROM lore").all() as (Omit<Lorebook, "entries"> & { entries: string })[]).map((row) => ({
    ...row,
    entries: JSON.parse(row.entries) as Lorebook["entries"],
  }));

async function typeInto(wrapper: VueWrapper, selector: string, index: number, value: string): Promise<void> {
  const element = wrapper.findAll(selector)[index]!;
  if (element.element instanceof HTMLInputElement) {
    await element.setValue(value);
  } else {
    element.element.textContent = value;
    element.element.dispatchEvent(new Event("input"));
  }
}

function places() {
  return loreRepository.create({
    name: "Places",
    entries: [
      { id: "entryAAAAAA", name: "A", content: "Alpha {{ char }}" },
      { id: "entryBBBBBB", name: "B", content: "Beta" },
      { id: "entryCCCCCC", name: "C", content: "Gamma" },
    ],
  });
}

describe("lorebook creation page", () => {
  it("refuses the untouched form with each problem on its own line and stays", async () => {
    const wrapper = await open("/create-lore");
    expect(wrapper.findAll(".lore-entry")).toHaveLength(1);
    expect(titled(wrapper, "Delete this entry")[0]!.text()).toBe("Delete Entry");
    await titled(wrapper, "Create lore book")[0]!.trigger("click");
    await settle();
    expect(errors).toEqual(["Name is required\nName is required on lore entries\nContent is required on lore entries"]);
    expect(page!.router.currentRoute.value.name).toBe("create-lore");
    expect(storedLore()).toEqual([]);
  });

  it("stores a named lorebook without entries once its one entry is removed", async () => {
    const wrapper = await open("/create-lore");
    await titled(wrapper, "Delete this entry")[0]!.trigger("click");
    await wrapper.find("#lore-name").setValue("Empty");
    await titled(wrapper, "Create lore book")[0]!.trigger("click");
    await settle();
    expect(storedLore()).toMatchObject([{ name: "Empty", entries: [] }]);
    expect(toastTexts()).toEqual([["alert-success", "Lore created"]]);
    expect(page!.router.currentRoute.value.name).toBe("lore");
  });

  it("stores added entries, broken Liquid included, with the identifiers they were given on the form", async () => {
    const wrapper = await open("/create-lore");
    await wrapper.find("#lore-name").setValue("World");
    await titled(wrapper, "Add a new lore entry")[0]!.trigger("click");
    await typeInto(wrapper, ".lore-entry input", 0, "Sky");
    await typeInto(wrapper, ".lore-entry [contenteditable]", 0, "Blue {% if %}broken");
    await typeInto(wrapper, ".lore-entry input", 1, "Sea");
    await typeInto(wrapper, ".lore-entry [contenteditable]", 1, "Deep");
    const shownIds = wrapper.findAll(".lore-entry input").map((input) => input.attributes("id"));
    await titled(wrapper, "Create lore book")[0]!.trigger("click");
    await settle();
    const [stored] = storedLore();
    expect(stored!.entries.map(({ name, content }) => [name, content])).toEqual([
      ["Sky", "Blue {% if %}broken"],
      ["Sea", "Deep"],
    ]);
    expect(stored!.entries.map((entry) => `lore-entry-name-${entry.id}`)).toEqual(shownIds);
    expect(errors).toEqual([]);
  });
});

describe("lorebook editing page", () => {
  const moveButtons = (wrapper: VueWrapper) =>
    wrapper.findAll(".lore-entry").map((entry) => [
      entry.find('[title="Move entry up"]').attributes("disabled") !== undefined,
      entry.find('[title="Move entry down"]').attributes("disabled") !== undefined,
    ]);

  it("moves entries, disables the ends and stores the new order whole on Update", async () => {
    const id = await places();
    const before = storedLore()[0]!;
    const wrapper = await open(`/lore/${id}`);
    expect(moveButtons(wrapper)).toEqual([
      [true, false],
      [false, false],
      [false, true],
    ]);
    await wrapper.findAll(".lore-entry")[2]!.find('[title="Move entry up"]').trigger("click");
    await wrapper.findAll(".lore-entry")[0]!.find('[title="Move entry down"]').trigger("click");
    expect(wrapper.findAll(".lore-entry input").map((input) => (input.element as HTMLInputElement).value)).toEqual(["C", "A", "B"]);
    await titled(wrapper, "Save lore book changes")[0]!.trigger("click");
    await settle();

    const [after] = storedLore();
    expect(after!.entries.map((entry) => entry.id)).toEqual(["entryCCCCCC", "entryAAAAAA", "entryBBBBBB"]);
    expect(after!.entries[1]!.content).toBe("Alpha {{ char }}");
    expect(after!.lastUpdate).toBeGreaterThanOrEqual(before.lastUpdate);
    expect(toastTexts()).toEqual([["alert-success", "Lore updated"]]);
    expect(page!.router.currentRoute.value.name).toBe("lore");
  });

  it("disables both moves of a single entry and can delete it", async () => {
    const id = await loreRepository.create({ name: "One", entries: [{ id: "entryONEONE", name: "Only", content: "x" }] });
    const wrapper = await open(`/lore/${id}`);
    expect(moveButtons(wrapper)).toEqual([[true, true]]);
    expect(titled(wrapper, "Delete this entry")[0]!.text()).toBe("Delete");
    await titled(wrapper, "Delete this entry")[0]!.trigger("click");
    expect(wrapper.findAll(".lore-entry")).toHaveLength(0);
    await titled(wrapper, "Save lore book changes")[0]!.trigger("click");
    await settle();
    expect(storedLore()[0]!.entries).toEqual([]);
  });

  it("shows no form for an unknown identifier", async () => {
    const wrapper = await open("/lore/nothingHere");
    expect(errors).toEqual(["Lore not found"]);
    expect(wrapper.find("#lore-name").exists()).toBe(false);
  });
});

describe("lorebook list", () => {
  const cards = (wrapper: VueWrapper) => wrapper.findAll("a.card").map((card) => card.find("h2").text() + " | " + card.find("p").text());
  const menuEntry = (wrapper: VueWrapper, name: string, entry: string) =>
    wrapper
      .findAll("a.card")
      .find((card) => card.find("h2").text() === name)!
      .findAll("button")
      .find((button) => button.text() === entry)!;

  it("says so when there are no lorebooks", async () => {
    const wrapper = await open("/lore");
    expect(wrapper.text()).toContain("No lorebooks");
    expect(document.querySelector('#button-slot [title="Create a new lore book"]')?.textContent?.trim()).toBe("+ Create Lore");
  });

  it("duplicates as a (Copy) that keeps the entry identifiers, without a toast", async () => {
    const id = await places();
    await loreRepository.create({ name: "Bare", entries: [] });
    const wrapper = await open("/lore");
    expect(cards(wrapper)).toEqual(["Places | Entries: 3", "Bare | Entries: 0"]);
    expect(wrapper.find("a.card").attributes("href")).toBe(`/lore/${id}`);

    const startedAt = Date.now();
    await menuEntry(wrapper, "Places", "Duplicate").trigger("click");
    await settle();
    expect(cards(wrapper)).toEqual(["Places | Entries: 3", "Bare | Entries: 0", "Places (Copy) | Entries: 3"]);
    const [original, , copy] = storedLore();
    expect(copy!.id).not.toBe(original!.id);
    expect(copy!.lastUpdate).toBeGreaterThanOrEqual(startedAt);
    expect(copy!.entries).toEqual(original!.entries);
    expect(toastTexts()).toEqual([]);
    expect(page!.router.currentRoute.value.name).toBe("lore");
  });

  it("imports a package once for a double click on Import Lore", async () => {
    const folder = mkdtempSync(join(tmpdir(), "calvora-lore-files-"));
    try {
      const path = join(folder, "world.rpkg");
      writeFileSync(path, buildRpkg({ lore: [{ id: "packaged1", lastUpdate: 1, name: "World", entries: [] }] }));
      const wrapper = await open("/lore");
      fileHost.answers = [path];
      const importButton = wrapper.findAll("#button-slot button").find((button) => button.text() === "Import Lore")!;
      void importButton.trigger("click");
      await importButton.trigger("click");
      await settle();
      expect(fileHost.dialogs).toHaveLength(1);
      expect(cards(wrapper)).toEqual(["World | Entries: 0"]);
      expect(toastTexts()).toEqual([["alert-success", "Imported 1 lorebook(s)"]]);
      expect(errors).toEqual([]);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it("deletes a lorebook only after the confirmation", async () => {
    await places();
    const wrapper = await open("/lore");
    await menuEntry(wrapper, "Places", "Delete").trigger("click");
    expect(wrapper.find("dialog h3").text()).toBe("Delete Lorebook");
    expect(wrapper.find("dialog p").text()).toBe("Are you sure you want to delete this lorebook? This action cannot be undone.");
    expect(storedLore()).toHaveLength(1);
    await wrapper.find('[title="Confirm deletion"]').trigger("click");
    await settle();
    expect(storedLore()).toEqual([]);
    expect(wrapper.text()).toContain("No lorebooks");
  });
});
