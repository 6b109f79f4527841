import { defineStore } from "pinia";

export const defaultSummarizationPrompt = [
  'Summarize only the message explicitly labeled "Message to summarize".',
  "Use the character biographies and previous messages only to understand that target message; do not include events or details that occur only in the context.",
  "Preserve what was said and what happened, including decisions, revelations, emotional intent, and relevant tone.",
  "Keep character names unambiguous.",
  "Do not infer or invent facts, continue the narrative, or describe an intended action as completed.",
  "Remove redundant prose and return only a concise summary.",
].join(" ");

export interface SummarizationState {
  enabled: boolean;
  // Absent (not null) so the stored JSON leaves the member out.
  generationPreset: string | undefined;
  systemPrompt: string;
  // The page's number fields store their text when left empty; readers normalise.
  contextMessages: number | string;
  recentMessagesToKeep: number | string;
}

export const useSummarizationStore = defineStore("summarization", {
  state: (): SummarizationState => ({
    enabled: false,
    generationPreset: undefined,
    systemPrompt: defaultSummarizationPrompt,
    contextMessages: 2,
    recentMessagesToKeep: 8,
  }),
  persist: true,
});
