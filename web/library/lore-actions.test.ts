// Lorebook export and import through real package bytes and the real data layer; only the dialogs
// and the file they would touch are stood in for.
import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";
import { buildRpkg, parseRpkg, type PackageContent } from "../exchange/rpkg";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";
import type { LorePackageFiles } from "./lore-actions";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);
const host = new SqlHostStandin();
useSqlHostStandin(host);
afterAll(() => host.dispose());
const { database, loreRepository } = await import("../data/database");
const { exportLorebook, importLorebooks, readLorebooks } = await import("./lore-actions");

/** Dialogs that pick `file` (null: cancelled); a saved package lands in `file.bytes`. */
function packageFiles(file: { bytes: Uint8Array | null; proposed?: string }): LorePackageFiles {
  return {
    async save(content: PackageContent, fileName: string) {
      file.proposed = fileName;
      if (file.bytes === null) return false;
      file.bytes = buildRpkg(content);
      return true;
    },
    async open() {
      return file.bytes === null ? null : parseRpkg(file.bytes);
    },
  };
}

const worldLore = () =>
  loreRepository.create({
    name: "World Lore",
    entries: [
      { id: "entrySKY0001", name: "Sky", content: "Blue over {{ char }}" },
      { id: "entrySEA0001", name: "Sea", content: "Deep\nand cold" },
    ],
  });

beforeEach(() => {
  host.connection().exec("DELETE FROM lore");
});

describe("lorebook packages", () => {
  it("exports one lorebook under its file name and imports it back unchanged", async () => {
    const id = await worldLore();
    const stored = await loreRepository.get(id);
    const file = { bytes: new Uint8Array(), proposed: undefined as string | undefined };
    expect(await exportLorebook(id, loreRepository, packageFiles(file))).toBe(true);
    expect(file.proposed).toBe("world_lore.rpkg");

    await loreRepository.delete(id);
    expect(await importLorebooks(loreRepository, packageFiles(file))).toBe(1);
    expect(await readLorebooks(database)).toEqual([stored]);
  });

  it("writes nothing when the save dialog is cancelled", async () => {
    const id = await worldLore();
    const file = { bytes: null };
    expect(await exportLorebook(id, loreRepository, packageFiles(file))).toBe(false);
    expect(file.bytes).toBeNull();
  });

  it.each([
    { lore: 0, imported: 0 },
    { lore: 2, imported: 2 },
  ])("imports a package of $lore lorebooks in order", async ({ lore, imported }) => {
    const books = Array.from({ length: lore }, (_, i) => ({
      id: `packaged${i}`,
      lastUpdate: 1000 + i,
      name: `Book ${i}`,
      entries: [{ id: `entry0000${i}`, name: "E", content: "C" }],
    }));
    const file = { bytes: buildRpkg({ lore: books }) };
    expect(await importLorebooks(loreRepository, packageFiles(file))).toBe(imported);
    expect(await readLorebooks(database)).toEqual(books);
  });

  it("gives every repeat of an entry identifier a fresh one, the first entry keeping it", async () => {
    const entry = (id: string, name: string) => ({ id, name, content: `About ${name}` });
    const book = {
      id: "repeats01",
      lastUpdate: 1,
      name: "Repeats",
      entries: [entry("entryONE01", "A"), entry("entryONE01", "B"), entry("entryTWO01", "C"), entry("entryONE01", "D")],
    };
    expect(await importLorebooks(loreRepository, packageFiles({ bytes: buildRpkg({ lore: [book] }) }))).toBe(1);
    const [stored] = await readLorebooks(database);
    expect(stored!.entries.map(({ name, content }) => ({ name, content }))).toEqual(book.entries.map(({ name, content }) => ({ name, content })));
    const ids = stored!.entries.map((stored) => stored.id);
    expect([ids[0], ids[2]]).toEqual(["entryONE01", "entryTWO01"]);
    expect(ids[1]).toMatch(/^[0-9A-Za-z]{11}$/);
    expect(new Set(ids).size).toBe(4);
  });

  it("changes nothing when the open dialog is cancelled", async () => {
    expect(await importLorebooks(loreRepository, packageFiles({ bytes: null }))).toBeNull();
    expect(await readLorebooks(database)).toEqual([]);
  });

  it("stops at the first lorebook the library refuses, keeping those before it", async () => {
    const books = [
      { id: "packaged1", lastUpdate: 1, name: "Fine", entries: [] },
      { id: "packaged2", lastUpdate: 2, name: "Empty entry", entries: [{ id: "entry00001", name: "", content: "" }] },
      { id: "packaged3", lastUpdate: 3, name: "Never reached", entries: [] },
    ];
    const file = { bytes: buildRpkg({ lore: books }) };
    await expect(importLorebooks(loreRepository, packageFiles(file))).rejects.toThrow(/Name is required on lore entries/);
    expect((await readLorebooks(database)).map((book) => book.name)).toEqual(["Fine"]);

    await expect(importLorebooks(loreRepository, packageFiles(file))).rejects.toBe("error returned from database: (code: 1555) UNIQUE constraint failed: lore.id");
  });
});
