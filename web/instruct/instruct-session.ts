import { inject, reactive, ref, type InjectionKey, type Ref } from "vue";
import { resolveConnection } from "../connections/connection";
import { streamPresetReply, type ChatTurn } from "../connections/requests";
import { createSaveQueue, settledSaves } from "../conversation/save-queue";
import { generationPresetRepository, instructChatRepository, instructMessageWriter } from "../data/database";
import { randomId } from "../data/ids";
import type { GenerationPreset, InstructChat, InstructMessage } from "../data/schema";
import { dropEmptyReply, startNewVersion, versionOperations } from "../conversation/message-versions";
import { isAbort, MESSAGE_IN_PROGRESS, replyWriter } from "../conversation/reply-stream";

export interface InstructChatSession {
  chat: InstructChat;
  generationPreset: GenerationPreset;
  /** True for the whole of a send or regeneration, until it ends or is stopped. */
  pendingMessage: Ref<boolean>;
  updateSystemPrompt(text: string): Promise<void>;
  processMessage(text: string): Promise<void>;
  newSwipe(messageId: string): Promise<void>;
  swipeLeft(messageId: string): Promise<void>;
  swipeRight(messageId: string): Promise<void>;
  deleteSwipe(messageId: string): Promise<void>;
  editMessage(messageId: string, text: string): Promise<void>;
  deleteMessage(messageId: string): Promise<void>;
  stopGeneration(): void;
  /** Stops the generation, lets the saves already asked for finish and refuses every later one. */
  dispose(): Promise<void>;
}

export const instructChatSessionKey: InjectionKey<InstructChatSession> = Symbol("instructChatSession");

export function useInstructChatSession(): InstructChatSession {
  const session = inject(instructChatSessionKey, null);
  if (session === null) throw new Error("useInstructChatSession() called outside of an instruct chat page");
  return session;
}

const saveKey = (chatId: string) => `instruct-chat:${chatId}`;

/** The roles and texts sent for a generation into `target`: every other message that has text. */
export function instructHistory(messages: readonly InstructMessage[], target: InstructMessage): ChatTurn[] {
  return messages
    .filter((message) => message !== target && message.content !== "")
    .map(({ role, content }) => ({ role, content }));
}

/** One running send or regeneration; a stop detaches it so that nothing it does later counts. */
interface Generation {
  controller: AbortController;
  message?: InstructMessage;
}

export async function createInstructChatSession(chatId: string, presetId: string): Promise<InstructChatSession> {
  // A session of this chat that was just closed may still be writing.
  await settledSaves(saveKey(chatId));
  const chat: InstructChat = reactive(await instructChatRepository.get(chatId));
  const generationPreset: GenerationPreset = reactive(await generationPresetRepository.get(presetId));
  const pendingMessage = ref(false);
  let running: Generation | undefined;
  const queue = createSaveQueue<InstructMessage>(saveKey(chatId), async (scope) => {
    if (!scope.whole) {
      const index = chat.messages.indexOf(scope.part);
      if (index >= 0 && (await instructMessageWriter(chatId, index, scope.part))) return;
    }
    await instructChatRepository.update(chatId, chat);
  });
  const save = () => queue.save();

  /** The versions of the message being written hold still until its generation ends or is stopped. */
  function refuseWhileGenerating(message: InstructMessage): void {
    if (running?.message === message) throw new Error(MESSAGE_IN_PROGRESS);
  }

  const versions = versionOperations({ messages: () => chat.messages, refuseChange: refuseWhileGenerating, save });
  const { findMessage } = versions;

  async function addMessage(role: InstructMessage["role"], content: string): Promise<InstructMessage> {
    chat.messages.push({ id: randomId(), role, content, reasoning: "", activeIndex: 0, alternatives: [] });
    // The reactive copy, so that later writes show on the page.
    const message = chat.messages.at(-1)!;
    await save();
    return message;
  }

  /**
   * Runs one generating operation under the generation lock; the lock and flag belong to it alone
   * until it ends or is stopped: a stop hands both on at once.
   */
  async function runGeneration(operation: (generation: Generation) => Promise<void>): Promise<void> {
    if (running !== undefined) throw new Error(MESSAGE_IN_PROGRESS);
    const generation: Generation = { controller: new AbortController() };
    running = generation;
    pendingMessage.value = true;
    try {
      await operation(generation);
    } finally {
      // A generation that was stopped has handed the lock on already, maybe to a newer one.
      if (running === generation) {
        running = undefined;
        pendingMessage.value = false;
      }
    }
  }

  async function generate(message: InstructMessage, generation: Generation): Promise<void> {
    const signal = generation.controller.signal;
    generation.message = message;
    const history = instructHistory(chat.messages, message);
    message.meta ??= { createdAt: Date.now(), model: generationPreset.generationModel, timeTaken: 0 };
    const meta = message.meta;
    const start = Date.now();
    let requested = false;
    try {
      const connection = await resolveConnection(generationPreset);
      if (signal.aborted) return;
      const stream = streamPresetReply(generationPreset, connection, {
        instructions: chat.systemPrompt,
        messages: history,
        abortSignal: signal,
      });
      // From here on a failure is the request's own.
      requested = true;
      const write = replyWriter({
        message,
        meta,
        start,
        onFinish(part) {
          chat.totalTokens = part.totalUsage.totalTokens ?? 0;
        },
      });
      for await (const part of stream) {
        // Nothing received after a stop is applied: the message may already be in the user's hands.
        if (signal.aborted) break;
        write(part);
        // Not held back for its save: the parts of a moment join one write of this message alone.
        queue.savePart(message).catch(() => undefined);
      }
    } catch (error) {
      if (!isAbort(error)) {
        if (requested && !signal.aborted) {
          dropEmptyReply(chat.messages, message);
          await save().catch(() => undefined);
        }
        throw error;
      }
    }
    // A stopped reply keeps what was received, stored at once; a complete one is stored with the
    // whole chat, as its token count is part of it.
    if (signal.aborted) await queue.flush();
    else await save();
  }

  // Hands the lock on at once: a new message may go out before the stopped stream has closed.
  function stopGeneration(): void {
    if (running === undefined) return;
    running.controller.abort();
    running = undefined;
    pendingMessage.value = false;
  }

  return {
    chat,
    generationPreset,
    pendingMessage,

    async updateSystemPrompt(text) {
      chat.systemPrompt = text;
      await save();
    },

    processMessage(text) {
      if (running !== undefined) return Promise.reject(new Error(MESSAGE_IN_PROGRESS));
      const content = text.trim();
      if (content === "") return Promise.reject(new Error("Cannot send an empty message"));
      return runGeneration(async (generation) => {
        await addMessage("user", content);
        if (generation.controller.signal.aborted) return;
        const answer = await addMessage("assistant", "");
        if (generation.controller.signal.aborted) return;
        await generate(answer, generation);
      });
    },

    newSwipe: (messageId) =>
      runGeneration(async (generation) => {
        const message = findMessage(messageId);
        generation.message = message;
        startNewVersion(message);
        await save();
        if (generation.controller.signal.aborted) return;
        await generate(message, generation);
      }),

    swipeLeft: versions.swipeLeft,
    swipeRight: versions.swipeRight,
    deleteSwipe: versions.deleteSwipe,
    editMessage: versions.editMessage,

    async deleteMessage(messageId) {
      const message = findMessage(messageId);
      chat.messages.splice(chat.messages.indexOf(message), 1);
      await save();
    },

    stopGeneration,

    async dispose() {
      stopGeneration();
      await queue.dispose();
    },
  };
}
