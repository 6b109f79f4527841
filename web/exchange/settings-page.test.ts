// @vitest-environment happy-dom
// The settings page on the real data layer and thumbnail cache, with real files behind scripted dialogs.
import "fake-indexeddb/auto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../stores/settings";
import { useToastStore } from "../stores/toast";
import { fileHost } from "../test-support/file-host-standin";
import { holdNextImageCall, pngBytes } from "../test-support/image-host-standin";
import { mountPage, settle, unmountPage } from "../test-support/page-shell";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";
import { LIBRARY_TABLES } from "./library-data";

vi.mock("../bridge", async () => (await import("../test-support/file-host-standin")).fileHostBridge);

const credentials = vi.hoisted(() => new Map<string, string>());
vi.mock("../credentials", () => ({
  getCredential: async (_kind: string, name: string) => credentials.get(name) ?? null,
  setCredential: async (_kind: string, name: string, value: string) => void credentials.set(name, value),
  deleteCredential: async (_kind: string, name: string) => void credentials.delete(name),
}));

let host: SqlHostStandin;
let data: typeof import("../data/database");
let thumbnails: typeof import("../data/thumbnails");
let folder: string;
let wrapper: VueWrapper | undefined;
const pageErrors: string[] = [];

beforeAll(async () => {
  host = new SqlHostStandin();
  useSqlHostStandin(host);
  data = await import("../data/database");
  thumbnails = await import("../data/thumbnails");
  // Loaded once here, so that the first test does not pay for it.
  await import("./SettingsPage.vue");
  folder = mkdtempSync(join(tmpdir(), "calvora-settings-files-"));
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterAll(() => {
  host.dispose();
  rmSync(folder, { recursive: true, force: true });
});

beforeEach(() => {
  setActivePinia(createPinia());
  pageErrors.length = 0;
  fileHost.reset();
  credentials.clear();
  for (const table of LIBRARY_TABLES) host.connection().exec(`DELETE FROM ${table}`);
});

afterEach(async () => {
  await unmountPage(wrapper);
  wrapper = undefined;
});

async function openSettings(): Promise<VueWrapper> {
  ({ wrapper } = await mountPage([{ path: "/settings", component: () => import("./SettingsPage.vue") }], "/settings", pageErrors));
  return wrapper;
}

const toastTexts = () => [...useToastStore().toasts.values()].map((toast) => [toast.type, toast.message]);
const button = (page: VueWrapper, title: string) => page.find(`button[title="${title}"]`);
const allRows = () => Object.fromEntries(LIBRARY_TABLES.map((table) => [table, host.connection().prepare(`SELECT * FROM ${table}`).all()]));
const avatar = `data:image/png;base64,${Buffer.from(pngBytes(1, 2, 3)).toString("base64")}`;

async function pickImportFile(page: VueWrapper, text: string): Promise<void> {
  const input = page.find('input[type="file"]');
  Object.defineProperty(input.element, "files", { value: [new File([text], "backup.txt")], configurable: true });
  await input.trigger("change");
  await settle();
}

async function exportToFile(page: VueWrapper, name: string): Promise<string> {
  const path = join(folder, name);
  fileHost.answers = [path];
  await button(page, "Export all data to a file").trigger("click");
  await settle();
  return readFileSync(path, "utf8");
}

describe("the settings page", () => {
  it("writes the chosen theme into the settings", async () => {
    const page = await openSettings();
    await page.find('select[aria-label="Theme"]').setValue("forest");
    expect(useSettingsStore().theme).toBe("forest");
  });

  it("exports to the file picked in the save dialog, without a notice, and reports a refused write", async () => {
    await data.characterRepository.create({ name: "User", definition: "me", tagline: "", greetings: [] });
    const page = await openSettings();
    const text = await exportToFile(page, "backup.txt");

    expect(fileHost.dialogs).toEqual([
      {
        command: "plugin:dialog|save",
        options: { defaultPath: expect.stringMatching(/^export_data_\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\.txt$/), filters: [{ name: "Data", extensions: ["txt"] }] },
      },
    ]);
    expect(JSON.parse(text).tables.characters).toEqual(allRows().characters);
    expect(toastTexts()).toEqual([]);

    fileHost.answers = [null];
    await button(page, "Export all data to a file").trigger("click");
    await settle();
    expect(toastTexts()).toEqual([]);

    fileHost.answers = [join(folder, "refused.txt")];
    fileHost.refusal = "failed to write bytes to file at path: refused.txt with error: disk full";
    await button(page, "Export all data to a file").trigger("click");
    await settle();
    expect(toastTexts()).toEqual([["alert-error", "Export failed: failed to write bytes to file at path: refused.txt with error: disk full"]]);
    expect(button(page, "Export all data to a file").attributes("disabled")).toBeUndefined();
  });

  it("resets only once confirmed, removing the deleted presets' keys, then imports the export back with its thumbnails", async () => {
    const characterId = await data.characterRepository.create({ name: "Mira", definition: "d", tagline: "t", greetings: [], avatar });
    const presetId = await data.generationPresetRepository.create({ name: "P", generationProvider: "openai-compatible", generationServer: "http://x", generationModel: "m" });
    await data.instructChatRepository.create({ name: "Ask", createDate: 1, messages: [] });
    credentials.set(presetId, "sk-secret");
    credentials.set("someone-else", "kept");
    const page = await openSettings();
    const exported = await exportToFile(page, "full.txt");
    expect(exported).not.toContain("sk-secret");
    const stored = allRows();

    await button(page, "Reset all data").trigger("click");
    await settle();
    expect(allRows()).toEqual(stored);
    await page.find('button[title="Confirm deletion"]').trigger("click");
    await settle();
    expect(Object.values(allRows()).flat()).toEqual([]);
    expect([...credentials.keys()]).toEqual(["someone-else"]);
    expect(await thumbnails.getThumbnail(characterId, 512)).toBeUndefined();

    await pickImportFile(page, exported);
    expect(allRows()).toEqual(stored);
    expect(await thumbnails.getThumbnail(characterId, 512)).toMatchObject({ type: "image/webp" });
    expect(toastTexts()).toEqual([
      ["alert-success", "All data has been reset"],
      ["alert-success", "Data imported successfully"],
    ]);

    await pickImportFile(page, exported);
    expect(toastTexts().at(-1)).toEqual(["alert-error", "Import failed: error returned from database: (code: 1555) UNIQUE constraint failed: generation_presets.id"]);
    expect(allRows()).toEqual(stored);
    expect(pageErrors).toEqual([]);
  });

  const library = (tables: Record<string, unknown[]>) => JSON.stringify({ version: "1", exported_at: "", tables });
  const template = (fields: Record<string, unknown>) => ({ id: "tmplAAAA01", last_update: 1, name: "T", system_prompt: "s", template: "t", ...fields });
  it.each([
    ["a file that is no JSON", "not json", expect.stringMatching(/^Import failed: Unexpected token/)],
    ["a table outside the library", library({ _migrations: [] }), "Import failed: Invalid data format for table _migrations"],
    ["an identifier the file repeats", library({ templates: [template({}), template({ name: "U" })] }), "Import failed: error returned from database: (code: 1555) UNIQUE constraint failed: templates.id"],
    ["a required column left out", library({ templates: [template({ name: undefined })] }), "Import failed: error returned from database: (code: 1299) NOT NULL constraint failed: templates.name"],
    ["null in a required column", library({ templates: [template({ name: null })] }), "Import failed: error returned from database: (code: 1299) NOT NULL constraint failed: templates.name"],
  ])("refuses %s with a notice and stores nothing", async (_case, text, expected) => {
    const page = await openSettings();
    await pickImportFile(page, text);
    expect(toastTexts()).toEqual([["alert-error", expected]]);
    expect(Object.values(allRows()).flat()).toEqual([]);
  });

  it("lets no other data operation start while one runs, and disables their buttons meanwhile", async () => {
    await data.characterRepository.create({ name: "Mira", definition: "d", tagline: "t", greetings: [], avatar });
    const page = await openSettings();
    const exported = await exportToFile(page, "held.txt");
    host.connection().exec("DELETE FROM characters");

    // The import holds its place until the thumbnail it rebuilds has been made.
    const release = holdNextImageCall();
    await pickImportFile(page, exported);
    const operations = (await import("./library-operations")).useLibraryOperationsStore();
    expect(operations.running).toBe("import");
    for (const title of ["Export all data to a file", "Import data from a file", "Reset all data"]) {
      expect(button(page, title).attributes("disabled")).toBeDefined();
    }
    await expect(operations.resetData()).rejects.toThrow("Another data operation is in progress");
    release();
    await settle();
    expect(operations.running).toBeUndefined();
    expect(allRows().characters).toHaveLength(1);
  });

  it("rebuilds the thumbnail cache on request", async () => {
    const characterId = await data.characterRepository.create({ name: "Mira", definition: "d", tagline: "t", greetings: [], avatar });
    const page = await openSettings();
    await button(page, "Clear thumbnail cache").trigger("click");
    await settle();
    expect(await thumbnails.getThumbnail(characterId, 512)).toMatchObject({ type: "image/webp" });
    expect(toastTexts()).toEqual([["alert-success", "Thumbnail cache cleared"]]);
  });
});
