import { describe, expect, it } from "vitest";
import { addEntry, moveEntryDown, moveEntryUp, newLoreForm, removeEntry, type LoreForm } from "./lore-form";

const formOf = (...names: string[]): LoreForm => ({
  name: "Places",
  entries: names.map((name) => ({ id: `id-${name}`, name, content: `${name} text` })),
});
const names = (form: LoreForm) => form.entries.map((entry) => entry.name);

describe("lore form", () => {
  it.each([
    { move: moveEntryUp, index: 2, result: ["A", "C", "B"] },
    { move: moveEntryUp, index: 1, result: ["B", "A", "C"] },
    { move: moveEntryUp, index: 0, result: ["A", "B", "C"] },
    { move: moveEntryDown, index: 0, result: ["B", "A", "C"] },
    { move: moveEntryDown, index: 1, result: ["A", "C", "B"] },
    { move: moveEntryDown, index: 2, result: ["A", "B", "C"] },
  ])("$move.name at $index gives $result", ({ move, index, result }) => {
    const form = formOf("A", "B", "C");
    move(form, index);
    expect(names(form)).toEqual(result);
    expect(form.entries.map((entry) => entry.id)).toEqual(result.map((name) => `id-${name}`));
  });

  it("starts with one empty entry and gives every added entry a fresh identifier", () => {
    const form = newLoreForm();
    expect(form.name).toBe("");
    expect(form.entries).toEqual([{ id: expect.stringMatching(/^[0-9A-Za-z]{11}$/), name: "", content: "" }]);
    addEntry(form);
    addEntry(form);
    expect(new Set(form.entries.map((entry) => entry.id)).size).toBe(3);
    expect(form.entries[2]).toMatchObject({ name: "", content: "" });
  });

  it("removes any entry, the last one too", () => {
    const form = formOf("A", "B");
    removeEntry(form, 0);
    expect(names(form)).toEqual(["B"]);
    removeEntry(form, 0);
    expect(form.entries).toEqual([]);
  });
});
