import { characterRepository, database } from "../data/database";
import { characters, type Character, type NewCharacter } from "../data/schema";
import { openRpkg, saveRpkg } from "../exchange/rpkg";
import { packageFileName } from "../exchange/package-file-name";
import { makeAvatarThumbnail } from "./avatar";
import { readCharacterCard } from "./png-card";

/** A character as the list holds it: everything but the avatar, which can weigh megabytes. */
export type ListedCharacter = Omit<Character, "avatar">;

export type CharacterSort = "newest-update" | "oldest-update" | "name";

export const characterSorts: { value: CharacterSort; label: string }[] = [
  { value: "newest-update", label: "Recently Updated" },
  { value: "oldest-update", label: "Oldest Updated" },
  { value: "name", label: "Name" },
];

/** Every character without its avatar, in the order the database returns them. */
export function readCharacterList(): Promise<ListedCharacter[]> {
  return database
    .select({
      id: characters.id,
      lastUpdate: characters.lastUpdate,
      name: characters.name,
      definition: characters.definition,
      greetings: characters.greetings,
      tagline: characters.tagline,
      creatorNotes: characters.creatorNotes,
    })
    .from(characters);
}

const byName = new Intl.Collator().compare;

const comparators: Record<CharacterSort, (a: ListedCharacter, b: ListedCharacter) => number> = {
  "newest-update": (a, b) => b.lastUpdate - a.lastUpdate,
  "oldest-update": (a, b) => a.lastUpdate - b.lastUpdate,
  name: (a, b) => byName(a.name, b.name),
};

/** The characters whose name holds the search text, in any case, sorted stably by `sort`. */
export function shownCharacters(list: readonly ListedCharacter[], search: string, sort: CharacterSort): ListedCharacter[] {
  const needle = search.toLowerCase();
  return list.filter((character) => character.name.toLowerCase().includes(needle)).sort(comparators[sort]);
}

/** Saves one character, avatar and notes included, as a package; false when the user cancelled. */
export async function exportCharacter(id: string): Promise<boolean> {
  const character = await characterRepository.get(id);
  return saveRpkg({ characters: [character] }, packageFileName(character.name));
}

export interface ImportProgress {
  done: number;
  total: number;
}

/**
 * Stores every character of a picked package with its own identifier and stamp, then its
 * thumbnail. Not all-or-nothing: a failure stops at that character and keeps the ones before it.
 * False when the user cancelled.
 */
export async function importCharacters(onProgress: (progress: ImportProgress) => void = () => undefined): Promise<boolean> {
  const rpkg = await openRpkg();
  if (rpkg === null) return false;
  const total = rpkg.characters.length;
  onProgress({ done: 0, total });
  for (const [index, character] of rpkg.characters.entries()) {
    const id = await characterRepository.create(character);
    if (character.avatar) await makeAvatarThumbnail(id, character.avatar);
    onProgress({ done: index + 1, total });
  }
  return true;
}

export function deleteCharacter(id: string): Promise<void> {
  return characterRepository.delete(id);
}

/**
 * Stores the character of a picked card, its avatar the whole file, and caches its thumbnail.
 * Answers the new identifier, or undefined when the file carries no character.
 */
export async function importPngCharacter(file: File): Promise<string | undefined> {
  if (file.type !== "image/png") throw new Error("Can only import characters from PNG files");
  const bytes = new Uint8Array(await file.arrayBuffer());
  const card = readCharacterCard(bytes);
  if (card === undefined) return undefined;
  // The card's fields are checked by the record validation, which names what is missing.
  const id = await characterRepository.create(card as NewCharacter);
  await makeAvatarThumbnail(id, bytes);
  return id;
}
