import type { Ref } from "vue";
import { templateRepository } from "../data/database";
import { randomId } from "../data/ids";
import type { characters, Chat, ChatMessage, GenerationPreset, Lorebook } from "../data/schema";
import { useSettingsStore } from "../stores/settings";
import { useSummarizationStore } from "../stores/summarization";
import { assemblePrompt, defaultTemplate } from "./prompt";

export type SessionCharacter = Omit<typeof characters.$inferSelect, "avatar">;

/** What one open chat's operations work on: the loaded records, the flags and the save. */
export interface ChatContext {
  chat: Chat;
  /** The chat's characters in the loaded order: ascending identifier. */
  characters: SessionCharacter[];
  characterMap: Record<string, SessionCharacter>;
  userName: string;
  lorebooks: Lorebook[];
  preset: GenerationPreset;
  pendingMessage: Ref<boolean>;
  pendingPick: Ref<boolean>;
  /**
   * The message the running operation writes a reply into, marked from the operation's start: the
   * new version and the saves before the request must not be swiped, edited or deleted either.
   */
  generating: { message?: ChatMessage };
  save(): Promise<void>;
  /** Stores a change to this message alone, a few times a second at most: for the parts of a reply. */
  saveMessage(message: ChatMessage): Promise<void>;
  findMessage(messageId: string): ChatMessage;
}

export async function activeTemplate() {
  const templateId = useSettingsStore().template;
  return templateId ? templateRepository.get(templateId) : defaultTemplate;
}

/** The chat as the template renders it, before the request's own closing lines. */
export function chatPrompt(context: ChatContext, template: string): string {
  return assemblePrompt({
    characters: context.characters,
    characterMap: context.characterMap,
    userName: context.userName,
    lorebooks: context.lorebooks,
    loreRefs: context.chat.lore,
    instruction: context.chat.instruction,
    messages: context.chat.messages,
    summariesEnabled: useSummarizationStore().enabled,
    template,
  });
}

/** Appends a message and hands back the reactive copy, the one the version operations find. */
export function pushMessage(context: ChatContext, characterId: string, content = ""): ChatMessage {
  context.chat.messages.push({ id: randomId(), characterId, content, reasoning: "", activeIndex: 0, alternatives: [] });
  return context.chat.messages.at(-1)!;
}

export async function addMessage(context: ChatContext, characterId: string, content: string): Promise<void> {
  pushMessage(context, characterId, content);
  await context.save();
}
