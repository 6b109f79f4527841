import type { Database } from "../data/query-builder";
import type { Repository } from "../data/repository";
import { lore, type Lorebook, type NewLorebook } from "../data/schema";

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
