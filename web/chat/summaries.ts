import { computed, reactive, ref } from "vue";
import { createChatModel } from "../connections/chat-model";
import { resolveConnection } from "../connections/connection";
import { generateReply, readProviderOptions, samplingSettings } from "../connections/requests";
import { generationPresetRepository } from "../data/database";
import { logger } from "../data/logger";
import type { ChatMessage, GenerationPreset } from "../data/schema";
import { charactersText, speakerLabel, type PromptCharacter } from "./prompt";
import { useSummarizationStore } from "../stores/summarization";

export const SUMMARY_IN_PROGRESS = "Message summarization already in progress";

// The page's number fields may hold the empty text or a fraction; anything but a finite number counts as 0.
const numberOrZero = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const wholeCount = (value: unknown): number => Math.max(0, Math.floor(numberOrZero(value)));

/** How many of the first messages a bulk run may summarise: all but the newest `recentMessagesToKeep`. */
export function olderMessageCount(messageCount: number, recentMessagesToKeep: unknown): number {
  return wholeCount(messageCount - numberOrZero(recentMessagesToKeep));
}

/** The older messages that have content but no summary yet, in chat order. */
export function dueMessages<M extends ChatMessage>(messages: readonly M[], recentMessagesToKeep: unknown): M[] {
  return messages
    .slice(0, olderMessageCount(messages.length, recentMessagesToKeep))
    .filter((message) => message.content !== "" && !message.summary);
}

export interface SummarySources {
  /** The chat's loaded characters in the order the prompt lists them, the user character included. */
  characters: readonly PromptCharacter[];
  characterMap: Readonly<Record<string, PromptCharacter>>;
  userName: string;
  messages: readonly ChatMessage[];
}

/** The one user message of a summary request for the message at `index`. */
export function summaryPrompt(sources: SummarySources, index: number, contextMessages: unknown): string {
  const line = (message: ChatMessage) => `${speakerLabel(message.characterId, sources.characterMap)}: ${message.content}`;
  // Empty messages inside the window are dropped, not replaced by earlier ones.
  const context = sources.messages
    .slice(Math.max(0, index - wholeCount(contextMessages)), index)
    .filter((message) => message.content !== "")
    .map(line);
  return [
    "Character biographies:",
    charactersText(sources.characters, sources.userName),
    "",
    "Previous messages (context only):",
    context.length === 0 ? "[None]" : context.join("\n"),
    "",
    "Message to summarize:",
    line(sources.messages[index]!),
  ].join("\n");
}

export function summaryLogLine(tokens: number | undefined, seconds: number): string {
  return `Summary Tokens: ${tokens}, Summary Time: ${seconds.toFixed(2)}s`;
}

export interface SummaryOptions extends Omit<SummarySources, "messages"> {
  messages(): ChatMessage[];
  /** The chat session's preset, used unless the settings name another. */
  preset: GenerationPreset;
  /** Stores the chat with the summary just set on `message`. */
  save(message: ChatMessage): Promise<void>;
}

/** The summary state and operations of one chat session. */
export function summaryOperations(options: SummaryOptions) {
  const pendingSummary = ref(false);
  const summaryProgress = reactive({ current: 0, total: 0 });
  const unsummarizedMessages = computed(() => dueMessages(options.messages(), useSummarizationStore().recentMessagesToKeep));

  async function summarizeMessage(messageId: string): Promise<void> {
    const { generationPreset, systemPrompt, contextMessages } = useSummarizationStore();
    const messages = options.messages();
    const index = messages.findIndex((candidate) => candidate.id === messageId);
    if (index === -1) throw new Error("Message not found");
    const message = messages[index]!;
    if (message.content === "") throw new Error("Cannot summarize an empty message");
    const prompt = summaryPrompt({ ...options, messages }, index, contextMessages);
    message.meta ??= {};
    message.meta.summaryTokens = 0;
    message.meta.summaryTimeTaken = 0;
    const start = Date.now();

    const preset = generationPreset ? await generationPresetRepository.get(generationPreset) : options.preset;
    const connection = await resolveConnection(preset);
    // No abort signal: stopping a reply leaves summaries alone.
    const reply = await generateReply({
      model: createChatModel(connection, preset.reasoning, preset.generationModel),
      instructions: systemPrompt,
      messages: [{ role: "user", content: prompt }],
      reasoning: preset.reasoning,
      sampling: samplingSettings(preset),
      providerOptions: readProviderOptions(preset.providerOptions),
    });

    message.summary = reply.text.trim();
    // A regeneration during the request gives the message a new meta; the summary belongs to the message.
    const meta = (message.meta ??= {});
    meta.summaryTimeTaken = (Date.now() - start) / 1000;
    meta.summaryTokens = reply.totalUsage.outputTokens;
    logger.info(summaryLogLine(meta.summaryTokens, meta.summaryTimeTaken));
    await options.save(message);
  }

  async function summarizeChat(): Promise<void> {
    if (pendingSummary.value) throw new Error(SUMMARY_IN_PROGRESS);
    const due = unsummarizedMessages.value.map((message) => message.id);
    pendingSummary.value = true;
    summaryProgress.current = 0;
    summaryProgress.total = due.length;
    try {
      for (const messageId of due) {
        summaryProgress.current += 1;
        await summarizeMessage(messageId);
      }
    } finally {
      pendingSummary.value = false;
      summaryProgress.total = 0;
      summaryProgress.current = 0;
    }
  }

  return { pendingSummary, summaryProgress, unsummarizedMessages, summarizeMessage, summarizeChat };
}
