import type { Character, ChatLoreRef, ChatMessage, Lorebook, Template } from "../data/schema";
import { renderLiquid } from "../liquid";

export const SYSTEM_NOTE = "SYSTEM_NOTE";
export const MISSING_CHARACTER = "Missing Character";

export const defaultTemplate: Pick<Template, "systemPrompt" | "template"> = {
  systemPrompt: "You are an expert roleplay writer.",
  template: [
    "{{ characters }}",
    "{% if lore %}",
    "Use the following background information as lore.",
    "{{ lore }}{% endif %}",
    "{% if instruction %}",
    "{{ instruction }}{% endif %}",
    "",
    "Chat Log:",
    "{{ chat }}",
  ].join("\n"),
};

/** What prompts read of a character; the session loads characters without their avatar. */
export type PromptCharacter = Pick<Character, "id" | "name" | "definition">;

export interface PromptSources {
  /** The chat's loaded characters in ascending identifier order, the user character included. */
  characters: readonly PromptCharacter[];
  characterMap: Readonly<Record<string, PromptCharacter>>;
  userName: string;
  /** The chat's loaded lorebooks in ascending identifier order. */
  lorebooks: readonly Pick<Lorebook, "name" | "entries">[];
  loreRefs: readonly ChatLoreRef[];
  instruction: string | null;
  messages: readonly ChatMessage[];
  summariesEnabled: boolean;
  /** The active template's Liquid source. */
  template: string;
}

export function renderDefinition(character: PromptCharacter, userName: string): string {
  return renderLiquid(character.definition, { char: character.name, user: userName });
}

export function speakerLabel(characterId: string, characterMap: Readonly<Record<string, PromptCharacter>>): string {
  if (characterId === SYSTEM_NOTE) return "[System Note]";
  return characterMap[characterId]?.name ?? MISSING_CHARACTER;
}

/** One "<name>: <definition>" line per character; a definition may itself span lines. */
export function charactersText(characters: readonly PromptCharacter[], userName: string): string {
  return characters.map((character) => `${character.name}: ${renderDefinition(character, userName)}`).join("\n");
}

export function loreText(sources: Pick<PromptSources, "characters" | "userName" | "lorebooks" | "loreRefs">): string {
  // An entry switched off under any of the chat's lorebooks is off in all of them.
  const disabled = new Set(sources.loreRefs.flatMap((ref) => ref.disabledEntries));
  const context = { user: sources.userName, char: sources.characters[0]?.name ?? null };
  let text = "";
  for (const lorebook of sources.lorebooks) {
    text += `${lorebook.name}\n`;
    for (const entry of lorebook.entries) {
      if (disabled.has(entry.id)) continue;
      text += `${entry.name}\n${renderLiquid(entry.content, context)}\n`;
    }
  }
  return text;
}

export function chatLog(sources: Pick<PromptSources, "messages" | "characterMap" | "summariesEnabled">): string {
  let text = "";
  for (const message of sources.messages) {
    if (message.content === "") continue;
    const body = sources.summariesEnabled && message.summary ? message.summary : message.content;
    text += `${speakerLabel(message.characterId, sources.characterMap)}: ${body}\n`;
  }
  return text;
}

/** Renders the template over the chat; failures surface definitions first, then lore, then the template. */
export function assemblePrompt(sources: PromptSources): string {
  const characters = charactersText(sources.characters, sources.userName);
  const lore = loreText(sources);
  const chat = chatLog(sources);
  return renderLiquid(sources.template, { chat, characters, lore, instruction: sources.instruction });
}
