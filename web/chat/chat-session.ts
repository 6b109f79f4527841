import { asc, getTableColumns, inArray } from "drizzle-orm";
import { inject, reactive, ref, type ComputedRef, type InjectionKey, type Ref } from "vue";
import { createChatModel } from "../connections/chat-model";
import { resolveConnection } from "../connections/connection";
import { readProviderOptions, samplingSettings, streamChoice, streamReply } from "../connections/requests";
import {
  characterRepository,
  chatRepository,
  database,
  generationPresetRepository,
  templateRepository,
} from "../data/database";
import { randomId } from "../data/ids";
import { logger } from "../data/logger";
import { characters, lore, type Chat, type ChatMessage, type GenerationPreset, type Lorebook } from "../data/schema";
import { useSettingsStore } from "../stores/settings";
import { stripNamePrefix } from "./name-prefix";
import { assemblePrompt, defaultTemplate, MISSING_CHARACTER, SYSTEM_NOTE, type PromptCharacter } from "./prompt";
import { createSaveQueue, SESSION_CLOSED, settledSaves } from "../conversation/save-queue";
import { summaryOperations } from "./summaries";
import { useSummarizationStore } from "../stores/summarization";
import { startNewVersion, versionOperations } from "../conversation/message-versions";
import { isAbort, replyWriter } from "../conversation/reply-stream";

export const MESSAGE_IN_PROGRESS = "Message already in progress";
export const NO_RESPONDENT = "This chat has no character that can reply";
const PICK_DESCRIPTION = "Select which character should speak next in the roleplay chat based on context and recent turns.";

export type SessionCharacter = Omit<typeof characters.$inferSelect, "avatar">;

export interface ChatSession {
  chat: Chat;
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

/** The save-queue key of a chat: every writer of the chat goes through it, so that writes never interleave. */
export const chatSaveKey = (chatId: string): string => `chat:${chatId}`;

/** The newest session of each chat: work of an older one that outlived its page stops writing once it exists. */
const newestSessions = new Map<string, object>();

function abortError(): Error {
  return new DOMException("The operation was aborted", "AbortError");
}

// The pick's request takes no signal, so a stop only ends the wait for it; its answer is dropped.
function untilAborted<T>(promise: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(abortError());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener("abort", onAbort, { once: true });
    promise.then(resolve, reject).finally(() => signal.removeEventListener("abort", onAbort));
  });
}

function streamFailure(error: unknown): Error {
  if (error instanceof Error) return error;
  if (typeof error === "string") return new Error(error);
  const message = (error as { message?: unknown } | null)?.message;
  return new Error(typeof message === "string" ? message : "Generation failed");
}

/** Splits at the first space only: the argument keeps any further (and leading) spaces. */
export function splitCommand(text: string): { command: string; argument: string } {
  const space = text.indexOf(" ");
  return space === -1 ? { command: text, argument: "" } : { command: text.slice(0, space), argument: text.slice(space + 1) };
}

/** Loads the chat and everything its prompts need; characters and lorebooks by ascending identifier. */
export async function createChatSession(chatId: string, presetId: string): Promise<ChatSession> {
  const token = {};
  newestSessions.set(chatId, token);
  // A session of this chat that was just closed may still be writing.
  await settledSaves(chatSaveKey(chatId));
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
  const characterMap: Record<string, SessionCharacter> = reactive(
    Object.fromEntries(loadedCharacters.map((character) => [character.id, character])),
  );
  const preset: GenerationPreset = reactive(await generationPresetRepository.get(presetId));

  const pendingMessage = ref(false);
  const pendingPick = ref(false);
  let controller = new AbortController();
  // Held for a whole operation, not only its requests: nothing else starts while a reply is on its way.
  let busy = false;
  // Marked from the start of the operation that writes into it, not only from its request: the
  // new version and the saves before the request must not be swiped, edited or deleted either.
  let generatingMessage: ChatMessage | undefined;
  const queue = createSaveQueue(chatSaveKey(chatId), () => chatRepository.update(chatId, chat));
  const save = () => queue.save();
  let closed = false;

  /**
   * Sets one message's summary on the chat as stored. A bulk summarisation outlives its page, and by
   * then the chat's settings page may have written the chat: only the summary may change.
   */
  function storeSummaryOnly(message: ChatMessage): Promise<void> {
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

  /**
   * The whole chat while the page is open; afterwards the summary alone, until a newer session of
   * the chat has loaded what was stored: from then on nothing of this session may land.
   */
  function saveSummary(message: ChatMessage): Promise<void> {
    if (newestSessions.get(chatId) !== token) return Promise.reject(new Error(SESSION_CLOSED));
    return closed ? storeSummaryOnly(message) : save();
  }

  async function activeTemplate() {
    const templateId = useSettingsStore().template;
    return templateId ? templateRepository.get(templateId) : defaultTemplate;
  }

  function buildPrompt(template: string): string {
    return assemblePrompt({
      characters: loadedCharacters,
      characterMap,
      userName: userCharacter.name,
      lorebooks,
      loreRefs: chat.lore,
      instruction: chat.instruction,
      messages: chat.messages,
      summariesEnabled: useSummarizationStore().enabled,
      template,
    });
  }

  /** Versions of the message being written by a reply must hold still until it ends. */
  function refuseWhileGenerating(message: ChatMessage): void {
    if (generatingMessage === message) throw new Error(MESSAGE_IN_PROGRESS);
  }

  const summaries = summaryOperations({
    characters: loadedCharacters,
    characterMap,
    userName: userCharacter.name,
    messages: () => chat.messages,
    preset,
    save: saveSummary,
  });

  const versions = versionOperations({ messages: () => chat.messages, refuseChange: refuseWhileGenerating, save });
  const { findMessage } = versions;

  /** Appends a message and hands back the reactive copy, the one the version operations find. */
  function pushMessage(characterId: string, content = ""): ChatMessage {
    chat.messages.push({ id: randomId(), characterId, content, reasoning: "", activeIndex: 0, alternatives: [] });
    return chat.messages.at(-1)!;
  }

  async function addMessage(characterId: string, content: string): Promise<void> {
    pushMessage(characterId, content);
    await save();
  }

  /** Adds the empty message a reply is written into, marked as such before its save. */
  async function addReplyMessage(characterId: string): Promise<ChatMessage> {
    const message = pushMessage(characterId);
    generatingMessage = message;
    await save();
    return message;
  }

  function chatModel(connection: Awaited<ReturnType<typeof resolveConnection>>) {
    return createChatModel(connection, preset.reasoning, preset.generationModel);
  }

  /** The identifier of the chosen candidate, the first one on any failure, undefined when stopped. */
  async function pickRespondent(candidates: SessionCharacter[], signal: AbortSignal): Promise<string | undefined> {
    const fallback = candidates[0]!;
    const template = await activeTemplate();
    const names = candidates.map((candidate) => candidate.name);
    const prompt =
      buildPrompt(template.template) +
      "Based on the chat history and context, pick which character should respond next in the chat.\n" +
      `The options are: ${names.join(", ")}.`;
    const start = Date.now();
    pendingPick.value = true;
    try {
      const connection = await untilAborted(resolveConnection(preset), signal);
      const chosen = await untilAborted(
        streamChoice({
          model: chatModel(connection),
          instructions: template.systemPrompt,
          messages: [{ role: "user", content: prompt }],
          reasoning: preset.reasoning,
          providerOptions: readProviderOptions(preset.providerOptions),
          options: names,
          description: PICK_DESCRIPTION,
        }),
        signal,
      );
      const respondent = candidates.find((candidate) => candidate.name === chosen);
      if (respondent === undefined) throw new Error("Failed to pick a respondent");
      logger.debug(`Picked respondent: ${respondent.name} (took ${(Date.now() - start) / 1000} seconds)`);
      return respondent.id;
    } catch (error) {
      if (signal.aborted) return undefined;
      logger.error("Error picking respondent:", error);
      return fallback.id;
    } finally {
      pendingPick.value = false;
    }
  }

  async function generateResponse(message: ChatMessage, instruction: string | undefined, signal: AbortSignal): Promise<void> {
    if (instruction) {
      message.userInstruction = instruction;
      await save();
    }
    const template = await activeTemplate();
    const name = characterMap[message.characterId]?.name ?? MISSING_CHARACTER;
    let content = buildPrompt(template.template) + `Respond to the chat as ${name}.\n`;
    if (message.userInstruction) {
      content += `Use the following instruction as a direction for your response: ${message.userInstruction}`;
    }
    message.meta ??= {
      createdAt: Date.now(),
      model: `${preset.name} / ${preset.generationModel}`,
      timeTaken: 0,
      reasoningTimeTaken: 0,
      tokens: 0,
    };
    const meta = message.meta;
    const start = Date.now();
    if (signal.aborted) return;
    pendingMessage.value = true;
    try {
      const connection = await resolveConnection(preset);
      signal.throwIfAborted();
      const stream = streamReply({
        model: chatModel(connection),
        instructions: template.systemPrompt,
        messages: [{ role: "user", content }],
        reasoning: preset.reasoning,
        sampling: samplingSettings(preset),
        providerOptions: readProviderOptions(preset.providerOptions),
        abortSignal: signal,
      });
      const write = replyWriter({
        message,
        meta,
        start,
        shapeText: (text) => stripNamePrefix(text, name),
        onFinish(part) {
          chat.totalTokens = part.totalUsage.totalTokens ?? 0;
          meta.tokens = part.totalUsage.outputTokens;
        },
        failure: streamFailure,
      });
      for await (const part of stream) {
        write(part);
        // Parts are not held back for their save: saves asked for while one runs join the next
        // write, which carries every part received by then, so the reply keeps up with the server.
        save().catch(() => undefined);
      }
    } catch (error) {
      if (!isAbort(error)) {
        await save().catch(() => undefined);
        throw error;
      }
    } finally {
      pendingMessage.value = false;
    }
    // The reply is stored when the operation ends; after a stop it keeps what was received, and a
    // session closed meanwhile has already written its last state.
    await save().catch((error: unknown) => {
      if (!signal.aborted) throw error;
    });
  }

  async function reply(text: string, instruction: string | undefined, signal: AbortSignal): Promise<void> {
    if (text !== "") await addMessage(chat.userCharacter, text);
    const candidates = loadedCharacters.filter((character) => character.id !== chat.userCharacter);
    if (candidates.length === 0) throw new Error(NO_RESPONDENT);
    const respondent = candidates.length === 1 ? candidates[0]!.id : await pickRespondent(candidates, signal);
    if (respondent === undefined || signal.aborted) return;
    await generateResponse(await addReplyMessage(respondent), instruction, signal);
  }

  function characterByName(name: string): PromptCharacter {
    const wanted = name.toLowerCase();
    const character = loadedCharacters.find((candidate) => candidate.name.toLowerCase() === wanted);
    if (character === undefined) throw new Error(`Character not found: ${name}`);
    return character;
  }

  async function send(text: string): Promise<void> {
    if (text === "") throw new Error("Cannot send an empty message");
    await addMessage(chat.userCharacter, text);
  }

  async function sendAs(name: string, text: string): Promise<void> {
    if (text === "") throw new Error("Cannot send an empty message");
    await addMessage(characterByName(name).id, text);
  }

  async function replyAs(name: string, instruction: string | undefined, signal: AbortSignal): Promise<void> {
    await generateResponse(await addReplyMessage(characterByName(name).id), instruction, signal);
  }

  async function impersonate(instruction: string | undefined, signal: AbortSignal): Promise<void> {
    await generateResponse(await addReplyMessage(chat.userCharacter), instruction, signal);
  }

  /** The first loaded character whose exact name begins the argument, and the trimmed rest. */
  function namedArgument(argument: string): { name: string; rest: string } {
    const character = loadedCharacters.find((candidate) => argument.startsWith(candidate.name));
    if (character === undefined) throw new Error("Character not found");
    return { name: character.name, rest: argument.slice(character.name.length).trim() };
  }

  async function runCommand(text: string, signal: AbortSignal): Promise<void> {
    const { command, argument } = splitCommand(text);
    const instruction = argument === "" ? undefined : argument;
    switch (command) {
      case "/impersonate":
        return impersonate(instruction, signal);
      case "/reply":
        return reply("", instruction, signal);
      case "/reply-as": {
        const { name, rest } = namedArgument(argument);
        return replyAs(name, rest === "" ? undefined : rest, signal);
      }
      case "/send":
        return send(argument);
      case "/send-as": {
        const { name, rest } = namedArgument(argument);
        return sendAs(name, rest);
      }
      case "/note":
        if (argument === "") throw new Error("Note content cannot be empty");
        await addMessage(SYSTEM_NOTE, argument);
        return;
      case "/regen": {
        const last = chat.messages.at(-1);
        if (last === undefined) throw new Error("No message to regenerate");
        return regenerate(last.id, instruction, signal);
      }
      default:
        throw new Error(`Unknown command: ${command}`);
    }
  }

  /** Runs one generating operation under the busy lock with the signal current at its start. */
  async function exclusive(operation: (signal: AbortSignal) => Promise<void>): Promise<void> {
    if (busy || pendingMessage.value || pendingPick.value) throw new Error(MESSAGE_IN_PROGRESS);
    busy = true;
    try {
      await operation(controller.signal);
    } finally {
      busy = false;
      generatingMessage = undefined;
    }
  }

  async function regenerate(messageId: string, instruction: string | undefined, signal: AbortSignal): Promise<void> {
    const message = findMessage(messageId);
    generatingMessage = message;
    startNewVersion(message);
    await save();
    await generateResponse(message, instruction, signal);
  }

  return {
    chat,
    characterMap,
    pendingMessage,
    pendingPick,
    pendingSummary: summaries.pendingSummary,
    summaryProgress: summaries.summaryProgress,
    unsummarizedMessages: summaries.unsummarizedMessages,
    summarizeMessage: summaries.summarizeMessage,
    summarizeChat: summaries.summarizeChat,

    processMessage: (text) => exclusive((signal) => (text.startsWith("/") ? runCommand(text, signal) : reply(text, undefined, signal))),

    newSwipe: (messageId, instruction) => exclusive((signal) => regenerate(messageId, instruction || undefined, signal)),

    swipeLeft: versions.swipeLeft,
    swipeRight: versions.swipeRight,
    deleteSwipe: versions.deleteSwipe,
    editMessage: versions.editMessage,

    async deleteMessage(messageId) {
      const message = findMessage(messageId);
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
      await queue.dispose();
    },
  };
}
