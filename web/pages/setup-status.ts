import { database } from "../data/database";
import { hostError } from "../data/repository";
import { characters, chats, generationPresets, instructChats } from "../data/schema";

export interface LibraryOverview {
  presets: { id: string; name: string }[];
  characters: { id: string; name: string }[];
  chats: { id: string }[];
  instructChats: { id: string }[];
}

export interface SetupStatus {
  activePreset: { id: string; name: string } | undefined;
  storyCharacters: number;
  roleplayChats: number;
  instructChats: number;
  hasContent: boolean;
  ready: boolean;
}

/** Reads only what the readiness rule needs, one list after the other. */
export async function readLibraryOverview(): Promise<LibraryOverview> {
  const presets = await hostError(database.select({ id: generationPresets.id, name: generationPresets.name }).from(generationPresets));
  const characterRows = await hostError(database.select({ id: characters.id, name: characters.name }).from(characters));
  const chatRows = await hostError(database.select({ id: chats.id }).from(chats));
  const instructChatRows = await hostError(database.select({ id: instructChats.id }).from(instructChats));
  return { presets, characters: characterRows, chats: chatRows, instructChats: instructChatRows };
}

/** The library is ready for chatting when the chosen preset exists and there is something to chat with. */
export function setupStatus(library: LibraryOverview, chosenPreset: string | undefined): SetupStatus {
  const activePreset = library.presets.find((preset) => preset.id === chosenPreset);
  // The first-run user character alone does not count.
  const storyCharacters = Math.max(0, library.characters.length - 1);
  const roleplayChats = library.chats.length;
  const instructChatCount = library.instructChats.length;
  const hasContent = storyCharacters > 0 || roleplayChats > 0 || instructChatCount > 0;
  return {
    activePreset,
    storyCharacters,
    roleplayChats,
    instructChats: instructChatCount,
    hasContent,
    ready: activePreset !== undefined && hasContent,
  };
}

export interface ChecklistItem {
  label: string;
  detail: string;
  ready: boolean;
}

export function setupChecklist(status: SetupStatus): ChecklistItem[] {
  const characterWord = status.storyCharacters === 1 ? "character" : "characters";
  return [
    {
      label: "Generation connection",
      detail: status.activePreset?.name ?? "Choose a provider and model",
      ready: status.activePreset !== undefined,
    },
    {
      label: "Story content",
      detail:
        status.storyCharacters > 0
          ? `${status.storyCharacters} ${characterWord} ready`
          : "Add a character or start an instruct chat",
      ready: status.hasContent,
    },
    {
      label: "Chats",
      detail: `${status.roleplayChats} roleplay, ${status.instructChats} instruct`,
      ready: status.roleplayChats > 0 || status.instructChats > 0,
    },
  ];
}
