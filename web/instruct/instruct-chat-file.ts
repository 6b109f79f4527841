import { randomId } from "../data/ids";
import {
  DEFAULT_SYSTEM_PROMPT,
  type InstructChat,
  type InstructMessage,
  type MessageAlternative,
  type NewInstructChat,
} from "../data/schema";

// One instruct chat as a JSON file. The keys are written in a fixed order, built member by member,
// so the file reads the same whatever order the stored record's members come in.

export const JSON_FILTER = { name: "JSON", extensions: ["json"] };

/** "instruct_chat_", the name with everything but ASCII letters and digits as "_", lower-cased, and the time. */
export function instructChatFileName(name: string, now: Date = new Date()): string {
  return `instruct_chat_${name.replace(/[^A-Za-z0-9]/g, "_").toLowerCase()}_${now.toISOString()}.json`;
}

function alternativeInFile(alternative: MessageAlternative): MessageAlternative {
  return {
    content: alternative.content,
    reasoning: alternative.reasoning,
    ...(alternative.meta === undefined ? {} : { meta: alternative.meta }),
  };
}

function messageInFile(message: InstructMessage): InstructMessage {
  return {
    id: message.id,
    role: message.role,
    content: message.content,
    reasoning: message.reasoning,
    ...(message.meta === undefined ? {} : { meta: message.meta }),
    activeIndex: message.activeIndex,
    alternatives: message.alternatives.map(alternativeInFile),
  };
}

export function instructChatFileText(chat: InstructChat): string {
  const file = {
    id: chat.id,
    lastUpdate: chat.lastUpdate,
    name: chat.name,
    systemPrompt: chat.systemPrompt,
    createDate: chat.createDate,
    archived: chat.archived,
    totalTokens: chat.totalTokens,
    messages: chat.messages.map(messageInFile),
  };
  return JSON.stringify(file, null, 2);
}

/**
 * A new chat made of a file's text: only its name, system prompt, creation time, messages and token
 * total are taken. The result still has to pass the repository's checks.
 */
export function chatFromFileText(text: string, now: number = Date.now()): NewInstructChat {
  const parsed: unknown = JSON.parse(text);
  const file: Record<string, unknown> = typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? parsed as Record<string, unknown> : {};
  const systemPrompt = typeof file.systemPrompt === "string" && file.systemPrompt !== "" ? file.systemPrompt : DEFAULT_SYSTEM_PROMPT;
  const createDate = file.createDate === undefined || file.createDate === null || file.createDate === 0 ? now : file.createDate;
  return {
    id: randomId(),
    name: file.name as string,
    systemPrompt,
    createDate: createDate as number,
    archived: false,
    messages: file.messages as InstructMessage[],
    totalTokens: (file.totalTokens ?? 0) as number,
    lastUpdate: now,
  };
}
