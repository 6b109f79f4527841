import { resolveConnection } from "../connections/connection";
import { streamPresetReply } from "../connections/requests";
import { dropEmptyReply, startNewVersion } from "../conversation/message-versions";
import { isAbort, replyWriter } from "../conversation/reply-stream";
import type { ChatMessage } from "../data/schema";
import { activeTemplate, addMessage, chatPrompt, pushMessage, type ChatContext } from "./chat-context";
import { stripNamePrefix } from "./name-prefix";
import { MISSING_CHARACTER, type PromptCharacter } from "./prompt";
import { pickRespondent } from "./respondent-pick";
import { untilAborted } from "./until-aborted";

export const NO_RESPONDENT = "This chat has no character that can reply";

/** Adds the empty message a reply is written into, marked as such before its save. */
async function addReplyMessage(context: ChatContext, characterId: string): Promise<ChatMessage> {
  const message = pushMessage(context, characterId);
  context.generating.message = message;
  await context.save();
  return message;
}

/** The prompt of one reply: the chat, then who answers and how. */
function replyPrompt(context: ChatContext, template: string, name: string, message: ChatMessage): string {
  let content = chatPrompt(context, template) + `Respond to the chat as ${name}.\n`;
  if (message.userInstruction) {
    content += `Use the following instruction as a direction for your response: ${message.userInstruction}`;
  }
  return content;
}

/** Streams one reply into the message, storing it as it arrives. */
export async function generateResponse(
  context: ChatContext,
  message: ChatMessage,
  instruction: string | undefined,
  signal: AbortSignal,
): Promise<void> {
  const { chat, preset, pendingMessage, save, saveMessage } = context;
  if (instruction) {
    message.userInstruction = instruction;
    await save();
  }
  const template = await activeTemplate();
  const name = context.characterMap[message.characterId]?.name ?? MISSING_CHARACTER;
  const content = replyPrompt(context, template.template, name, message);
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
  let requested = false;
  try {
    // Reading the key may wait long on the keyring (its unlock prompt, say): a stop ends that wait.
    const connection = await untilAborted(resolveConnection(preset), signal);
    const stream = streamPresetReply(preset, connection, {
      instructions: template.systemPrompt,
      messages: [{ role: "user", content }],
      abortSignal: signal,
    });
    // From here on a failure is the request's own.
    requested = true;
    const write = replyWriter({
      message,
      meta,
      start,
      shapeText: (text) => stripNamePrefix(text, name),
      onFinish(part) {
        chat.totalTokens = part.totalUsage.totalTokens ?? 0;
        meta.tokens = part.totalUsage.outputTokens;
      },
    });
    for await (const part of stream) {
      write(part);
      // Parts are not held back for their save: the parts of a moment join one write of this
      // message alone, which carries every part received by then, so the reply keeps up with the server.
      saveMessage(message).catch(() => undefined);
    }
  } catch (error) {
    if (!isAbort(error)) {
      if (requested) dropEmptyReply(chat.messages, message);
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

/** The user's message (unless the text is empty), then an answer from the next character. */
export async function reply(context: ChatContext, text: string, instruction: string | undefined, signal: AbortSignal): Promise<void> {
  const { chat } = context;
  if (text !== "") await addMessage(context, chat.userCharacter, text);
  const candidates = context.characters.filter((character) => character.id !== chat.userCharacter);
  if (candidates.length === 0) throw new Error(NO_RESPONDENT);
  const respondent = candidates.length === 1 ? candidates[0]!.id : await pickRespondent(context, candidates, signal);
  if (respondent === undefined || signal.aborted) return;
  await generateResponse(context, await addReplyMessage(context, respondent), instruction, signal);
}

/** A new version of the message, written by a fresh reply. */
export async function regenerate(
  context: ChatContext,
  messageId: string,
  instruction: string | undefined,
  signal: AbortSignal,
): Promise<void> {
  const message = context.findMessage(messageId);
  context.generating.message = message;
  startNewVersion(message);
  await context.save();
  await generateResponse(context, message, instruction, signal);
}

function characterByName(context: ChatContext, name: string): PromptCharacter {
  const wanted = name.toLowerCase();
  const character = context.characters.find((candidate) => candidate.name.toLowerCase() === wanted);
  if (character === undefined) throw new Error(`Character not found: ${name}`);
  return character;
}

export async function send(context: ChatContext, text: string): Promise<void> {
  if (text === "") throw new Error("Cannot send an empty message");
  await addMessage(context, context.chat.userCharacter, text);
}

export async function sendAs(context: ChatContext, name: string, text: string): Promise<void> {
  if (text === "") throw new Error("Cannot send an empty message");
  await addMessage(context, characterByName(context, name).id, text);
}

export async function replyAs(context: ChatContext, name: string, instruction: string | undefined, signal: AbortSignal): Promise<void> {
  const message = await addReplyMessage(context, characterByName(context, name).id);
  await generateResponse(context, message, instruction, signal);
}

export async function impersonate(context: ChatContext, instruction: string | undefined, signal: AbortSignal): Promise<void> {
  await generateResponse(context, await addReplyMessage(context, context.chat.userCharacter), instruction, signal);
}
