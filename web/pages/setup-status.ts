import { libraryReady } from "../data/library-ready";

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

// Written out rather than built, so that the start pages need not wait for the query builder; a test
// holds each to what the builder writes for the same query.
export const overviewStatements = {
  presets: 'select "id", "name" from "generation_presets"',
  characters: 'select "id", "name" from "characters"',
  chats: 'select "id" from "chats"',
  instructChats: 'select "id" from "instruct_chats"',
};

/**
 * Reads only what the readiness rule needs. The four reads go out together (presets, characters,
 * chats, instruct chats), so the page waits for one round trip to the host instead of four.
 */
export async function readLibraryOverview(): Promise<LibraryOverview> {
  const library = await libraryReady();
  const [presets, characters, chats, instructChats] = await Promise.all([
    library.select<{ id: string; name: string }>(overviewStatements.presets),
    library.select<{ id: string; name: string }>(overviewStatements.characters),
    library.select<{ id: string }>(overviewStatements.chats),
    library.select<{ id: string }>(overviewStatements.instructChats),
  ]);
  return { presets, characters, chats, instructChats };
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
