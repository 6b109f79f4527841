import { randomId } from "../data/ids";
import type { LoreEntry } from "../data/schema";

/** What both lorebook pages edit; the editor's form is the whole stored record. */
export interface LoreForm {
  name: string;
  entries: LoreEntry[];
}

// Chats refer to entries by identifier, so an entry gets its own the moment it is added and keeps it.
function newEntry(): LoreEntry {
  return { id: randomId(), name: "", content: "" };
}

export function newLoreForm(): LoreForm {
  return { name: "", entries: [newEntry()] };
}

export function addEntry(form: LoreForm): void {
  form.entries.push(newEntry());
}

export function removeEntry(form: LoreForm, index: number): void {
  form.entries.splice(index, 1);
}

function swap(entries: LoreEntry[], a: number, b: number): void {
  [entries[a], entries[b]] = [entries[b], entries[a]];
}

export function moveEntryUp(form: LoreForm, index: number): void {
  if (index <= 0 || index >= form.entries.length) return;
  swap(form.entries, index, index - 1);
}

export function moveEntryDown(form: LoreForm, index: number): void {
  if (index < 0 || index >= form.entries.length - 1) return;
  swap(form.entries, index, index + 1);
}
