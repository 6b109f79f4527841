import { asc, getTableColumns, inArray } from "drizzle-orm";
import { inject, reactive, ref, type ComputedRef, type InjectionKey, type Ref } from "vue";
import { createSaveQueue, SESSION_CLOSED, settledSaves } from "../conversation/save-queue";
import { versionOperations } from "../conversation/message-versions";
import { MESSAGE_IN_PROGRESS } from "../conversation/reply-stream";
import { characterRepository, chatMessageWriter, chatRepository, database, generationPresetRepository } from "../data/database";
import { characters, lore, type Chat, type ChatMessage, type GenerationPreset, type Lorebook } from "../data/schema";
import type { ChatContext, SessionCharacter } from "./chat-context";
import { runCommand } from "./chat-commands";
import { chatSaveKey } from "./chat-writes";
import { regenerate, reply } from "./reply-steps";
import { endSession, isNewestSession, registerSession } from "./session-registry";
import { summaryOperations } from "./summaries";

export interface ChatSession {
  chat: Chat;
  /** The chat's characters in the loaded order: ascending identifier. */
  characters: readonly SessionCharacter[];
  characterMap: Record<string, SessionCharacter>;
  pendingMessage: Ref<boolean>;
  pendingPick: Ref<boolean>;
  pendingSummary: Ref<boolean>;
  summaryProgress: { readonly current: number; readonly total: number };
  unsummarizedMessages: ComputedRef<ChatMessage[]>;
  processMessage(text: string): Promise<void>;
  editMessage(messageId: string, text: string): Promise<void>;
  newSwipe(messageId: string, instruction?: string): Promise<void>;
  swipeLeft(messageId: string): Promise<void>;
  swipeRight(messageId: string): Promise<void>;
  deleteMessage(messageId: string): Promise<void>;
  deleteSwipe(messageId: string): Promise<void>;
  summarizeMessage(messageId: string): Promise<void>;
  summarizeChat(): Promise<void>;
  stopGeneration(): void;
  /**
   * Stops the reply, lets the saves already asked for finish and refuses every later one, except
   * those of a bulk summarisation, which goes on (see `saveSummary`).
   */
  dispose(): Promise<void>;
}

export const chatSessionKey: InjectionKey<ChatSession> = Symbol("chatSession");

export function useChatSession(): ChatSession {
  const session = inject(chatSessionKey, null);
  if (session === null) throw new Error("useChatSession() called outside of a chat page");
  return session;
}

interface LoadedChat {
  chat: Chat;
  characters: SessionCharacter[];
  userName: string;
  lorebooks: Lorebook[];
  preset: GenerationPreset;
}

/** The chat and everything its prompts need; characters and lorebooks by ascending identifier. */
async function loadChat(chatId: string, presetId: string): Promise<LoadedChat> {
  const chat: Chat = reactive(await chatRepository.get(chatId));
  const { avatar: _avatar, ...characterColumns } = getTableColumns(characters);
  // SQLite's binary collation orders identifiers byte by byte.
  const loadedCharacters: SessionCharacter[] =
    chat.characters.length === 0
      ? []
      : await database
          .select(characterColumns)
          .from(characters)
          .where(inArray(characters.id, chat.characters))
          .orderBy(asc(characters.id));
  const userCharacter = await characterRepository.get(chat.userCharacter);
  const loreIds = chat.lore.map((ref) => ref.id);
  const lorebooks: Lorebook[] =
    loreIds.length === 0 ? [] : await database.select().from(lore).where(inArray(lore.id, loreIds)).orderBy(asc(lore.id));
  const preset: GenerationPreset = reactive(await generationPresetRepository.get(presetId));
  return { chat, characters: loadedCharacters, userName: userCharacter.name, lorebooks, preset };
}

/**
 * Sets one message's summary on the chat as stored. A bulk summarisation outlives its page, and by
 * then the chat's settings page may have written the chat: only the summary may change.
 */
function storeSummaryOnly(chatId: string, message: ChatMessage): Promise<void> {
  const write = async () => {
    const stored = await chatRepository.get(chatId);
    const target = stored.messages.find((candidate) => candidate.id === message.id);
    if (target === undefined) return;
    target.summary = message.summary;
    target.meta = { ...target.meta, summaryTokens: message.meta?.summaryTokens, summaryTimeTaken: message.meta?.summaryTimeTaken };
    await chatRepository.update(chatId, stored);
  };
  return createSaveQueue(chatSaveKey(chatId), write).save();
}

export async function createChatSession(chatId: string, presetId: string): Promise<ChatSession> {
  const token = registerSession(chatId);
  let loaded: LoadedChat;
  try {
    // A session of this chat that was just closed may still be writing.
    await settledSaves(chatSaveKey(chatId));
    loaded = await loadChat(chatId, presetId);
  } catch (error) {
    endSession(chatId, token);
    throw error;
  }
  const { chat } = loaded;
  const characterMap: Record<string, SessionCharacter> = reactive(
    Object.fromEntries(loaded.characters.map((character) => [character.id, character])),
  );
  const queue = createSaveQueue<ChatMessage>(chatSaveKey(chatId), async (scope) => {
    if (!scope.whole) {
      const index = chat.messages.indexOf(scope.part);
      if (index >= 0 && (await chatMessageWriter(chatId, index, scope.part))) return;
    }
    await chatRepository.update(chatId, chat);
  });
  const save = () => queue.save();
  let controller = new AbortController();
  // Held for a whole operation, not only its requests: nothing else starts while a reply is on its
  // way. Unlike the flags it is not handed on at a stop, which only ends the operation sooner.
  let operationRunning = false;
  let closed = false;
  let summariesRunning = 0;

  /** Versions of the message being written by a reply must hold still until it ends. */
  function refuseWhileGenerating(message: ChatMessage): void {
    if (context.generating.message === message) throw new Error(MESSAGE_IN_PROGRESS);
  }

  const versions = versionOperations({ messages: () => chat.messages, refuseChange: refuseWhileGenerating, save });

  const context: ChatContext = {
    ...loaded,
    characterMap,
    pendingMessage: ref(false),
    pendingPick: ref(false),
    generating: {},
    save,
    saveMessage: (message) => queue.savePart(message),
    findMessage: versions.findMessage,
  };

  /** Once closed, the session is forgotten when its last summary has ended. */
  function endIfIdle(): void {
    if (closed && summariesRunning === 0) endSession(chatId, token);
  }

  /**
   * The whole chat while the page is open; afterwards the summary alone, until a newer session of
   * the chat has loaded what was stored: from then on nothing of this session may land.
   */
  function saveSummary(message: ChatMessage): Promise<void> {
    if (!isNewestSession(chatId, token)) return Promise.reject(new Error(SESSION_CLOSED));
    return closed ? storeSummaryOnly(chatId, message) : save();
  }

  const summaries = summaryOperations({
    characters: loaded.characters,
    characterMap,
    userName: loaded.userName,
    messages: () => chat.messages,
    preset: loaded.preset,
    save: saveSummary,
  });

  async function summarizing(summary: () => Promise<void>): Promise<void> {
    summariesRunning += 1;
    try {
      await summary();
    } finally {
      summariesRunning -= 1;
      endIfIdle();
    }
  }

  /** Runs one generating operation under the operation lock with the signal current at its start. */
  async function runOperation(operation: (signal: AbortSignal) => Promise<void>): Promise<void> {
    if (operationRunning || context.pendingMessage.value || context.pendingPick.value) throw new Error(MESSAGE_IN_PROGRESS);
    operationRunning = true;
    try {
      await operation(controller.signal);
    } finally {
      operationRunning = false;
      context.generating.message = undefined;
    }
  }

  return {
    chat,
    characters: loaded.characters,
    characterMap,
    pendingMessage: context.pendingMessage,
    pendingPick: context.pendingPick,
    pendingSummary: summaries.pendingSummary,
    summaryProgress: summaries.summaryProgress,
    unsummarizedMessages: summaries.unsummarizedMessages,
    summarizeMessage: (messageId) => summarizing(() => summaries.summarizeMessage(messageId)),
    summarizeChat: () => summarizing(summaries.summarizeChat),

    processMessage: (text) =>
      runOperation((signal) => (text.startsWith("/") ? runCommand(context, text, signal) : reply(context, text, undefined, signal))),

    newSwipe: (messageId, instruction) => runOperation((signal) => regenerate(context, messageId, instruction || undefined, signal)),

    swipeLeft: versions.swipeLeft,
    swipeRight: versions.swipeRight,
    deleteSwipe: versions.deleteSwipe,
    editMessage: versions.editMessage,

    async deleteMessage(messageId) {
      const message = versions.findMessage(messageId);
      refuseWhileGenerating(message);
      chat.messages.splice(chat.messages.indexOf(message), 1);
      await save();
    },

    stopGeneration() {
      controller.abort();
      controller = new AbortController();
    },

    async dispose() {
      controller.abort();
      controller = new AbortController();
      closed = true;
      endIfIdle();
      await queue.dispose();
    },
  };
}
