import { getTableColumns } from "drizzle-orm";
import { database } from "../data/database";
import { randomId } from "../data/ids";
import { characters, lore, type Character, type Chat, type ChatLoreRef, type ChatMessage, type Lorebook } from "../data/schema";
import { renderLiquid } from "../liquid";

/** What the chat set-up pages show of a character: everything but the picture data. */
export type SetupCharacter = Omit<Character, "avatar">;

/** Every character without its avatar, by name in the user's collation, and every lorebook in row order. */
export async function loadSetupLibrary(): Promise<{ characters: SetupCharacter[]; lorebooks: Lorebook[] }> {
  const { avatar: _avatar, ...columns } = getTableColumns(characters);
  const [characterRows, lorebooks] = await Promise.all([
    database.select(columns).from(characters),
    database.select().from(lore),
  ]);
  characterRows.sort((a, b) => a.name.localeCompare(b.name));
  return { characters: characterRows, lorebooks };
}

/**
 * One opening message per character with a first greeting, the further greetings as its swipes.
 * A character whose greetings fail to render is left out, so one broken card does not stop the chat.
 */
export function greetingMessages(
  selected: readonly Pick<Character, "id" | "name" | "greetings">[],
  userName: string | undefined,
  report: (message: string, error: unknown) => void = (message, error) => console.error(message, error),
): ChatMessage[] {
  const messages: ChatMessage[] = [];
  for (const character of selected) {
    const [first, ...rest] = character.greetings;
    if (first === undefined || first === "") continue;
    try {
      const render = (greeting: string) => renderLiquid(greeting, { char: character.name, user: userName });
      const content = render(first);
      const alternatives = rest.map((greeting) => ({ content: render(greeting), reasoning: "" }));
      messages.push({ id: randomId(), characterId: character.id, content, reasoning: "", activeIndex: 0, alternatives });
    } catch (error) {
      report(`Failed to render the greetings of ${character.name}`, error);
    }
  }
  return messages;
}

export const USER_CHARACTER_REQUIRED = "One character must be marked as the user.";

/** Why the chat could not be opened as chosen: it opens only with one of its own characters as the user. */
export function userCharacterProblem(selected: readonly Pick<Character, "id">[], userCharacter: string): string | undefined {
  return selected.some((character) => character.id === userCharacter) ? undefined : USER_CHARACTER_REQUIRED;
}

export function loreRefs(selected: readonly Pick<Lorebook, "id">[], disabled: Readonly<Record<string, string[]>>): ChatLoreRef[] {
  return selected.map((lorebook) => ({ id: lorebook.id, disabledEntries: [...(disabled[lorebook.id] ?? [])] }));
}

export interface ChatForm {
  name: string;
  userCharacter: string;
  instruction: string | null;
}

/** The settings form's fields written over the stored chat; selections only when given. */
export function applyChatForm(
  stored: Chat,
  form: ChatForm,
  selections?: { characters: string[]; lore: ChatLoreRef[] },
): Chat {
  return {
    ...stored,
    name: form.name,
    userCharacter: form.userCharacter,
    instruction: form.instruction,
    ...(selections === undefined ? {} : { characters: selections.characters, lore: selections.lore }),
  };
}

export function withoutSummaries(messages: readonly ChatMessage[]): ChatMessage[] {
  return messages.map(({ summary: _summary, ...message }) => message);
}

/** The picker's rows: options not yet chosen, whose lower-cased name holds the lower-cased query. */
export function pickerRows<T extends { id: string; name: string }>(options: readonly T[], selected: readonly T[], query: string): T[] {
  const chosen = new Set(selected.map((item) => item.id));
  const wanted = query.toLowerCase();
  return options.filter((option) => !chosen.has(option.id) && (wanted === "" || option.name.toLowerCase().includes(wanted)));
}

/** An entry switch: on when its id is left out of the list. */
export function toggleEntry(disabledEntries: readonly string[], entryId: string): string[] {
  return disabledEntries.includes(entryId)
    ? disabledEntries.filter((id) => id !== entryId)
    : [...disabledEntries, entryId];
}

export function enabledEntryCount(lorebook: Pick<Lorebook, "entries">, disabledEntries: readonly string[]): number {
  return lorebook.entries.filter((entry) => !disabledEntries.includes(entry.id)).length;
}
