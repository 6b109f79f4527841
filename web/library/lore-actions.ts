import type { Database } from "../data/query-builder";
import type { Repository } from "../data/repository";
import { lore, type Lorebook, type NewLorebook } from "../data/schema";
import { packageFileName } from "../exchange/package-file-name";
import { openRpkg, saveRpkg } from "../exchange/rpkg";
import { withUniqueEntryIds } from "./lore-entry-ids";

export type LoreRepository = Repository<Lorebook, NewLorebook>;

/** Every lorebook, entries included, in the database's own order. */
export function readLorebooks(database: Database): Promise<Lorebook[]> {
  return database.select().from(lore);
}

/**
 * A copy under a new identifier and the current time. Its entries keep their identifiers, so an
 * entry a chat switches off is off in both books.
 */
export async function duplicateLorebook(id: string, repository: LoreRepository): Promise<string> {
  const { id: _id, lastUpdate: _lastUpdate, ...source } = await repository.get(id);
  return repository.create({ ...source, name: `${source.name} (Copy)` });
}

export interface LorePackageFiles {
  save: typeof saveRpkg;
  open: typeof openRpkg;
}

const packageFiles: LorePackageFiles = { save: saveRpkg, open: openRpkg };

/** Saves the lorebook alone in a package; false when the user cancelled the dialog. */
export async function exportLorebook(id: string, repository: LoreRepository, files = packageFiles): Promise<boolean> {
  const lorebook = await repository.get(id);
  return files.save({ lore: [lorebook] }, packageFileName(lorebook.name));
}

/**
 * Stores every lorebook of a picked package with its own identifiers (a repeated entry identifier
 * gets a fresh one), in the package's order; answers how many, or null when the user cancelled.
 * The first refused lorebook ends the import, leaving those before it stored.
 */
export async function importLorebooks(repository: LoreRepository, files = packageFiles): Promise<number | null> {
  const rpkg = await files.open();
  if (rpkg === null) return null;
  for (const lorebook of rpkg.lore) {
    const unique = { ...lorebook, entries: withUniqueEntryIds(lorebook.entries) };
    await repository.create(unique);
  }
  return rpkg.lore.length;
}
