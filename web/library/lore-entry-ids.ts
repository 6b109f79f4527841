import { randomId } from "../data/ids";

/**
 * The entries with every repeat of an identifier given a fresh one, the first holder keeping it.
 * A lorebook from outside may repeat one, but the editor tells entries apart by it, and a chat turns
 * an entry off by it.
 */
export function withUniqueEntryIds<TEntry>(entries: readonly TEntry[]): TEntry[] {
  const idOf = (entry: TEntry): unknown => (typeof entry === "object" && entry !== null ? (entry as { id?: unknown }).id : undefined);
  const taken = new Set(entries.map(idOf));
  const kept = new Set<unknown>();
  return entries.map((entry) => {
    const id = idOf(entry);
    if (typeof id !== "string" || !kept.has(id)) {
      kept.add(id);
      return entry;
    }
    let fresh = randomId();
    while (taken.has(fresh)) fresh = randomId();
    taken.add(fresh);
    return { ...entry, id: fresh };
  });
}
