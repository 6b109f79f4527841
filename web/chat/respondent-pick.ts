import { createChatModel } from "../connections/chat-model";
import { resolveConnection } from "../connections/connection";
import { readProviderOptions, streamChoice } from "../connections/requests";
import { logger } from "../data/logger";
import { activeTemplate, chatPrompt, type ChatContext, type SessionCharacter } from "./chat-context";
import { untilAborted } from "./until-aborted";

const PICK_DESCRIPTION = "Select which character should speak next in the roleplay chat based on context and recent turns.";

/** The identifier of the chosen candidate, the first one on any failure, undefined when stopped. */
export async function pickRespondent(
  context: ChatContext,
  candidates: SessionCharacter[],
  signal: AbortSignal,
): Promise<string | undefined> {
  const { preset, pendingPick } = context;
  const fallback = candidates[0]!;
  const template = await activeTemplate();
  const names = candidates.map((candidate) => candidate.name);
  const prompt =
    chatPrompt(context, template.template) +
    "Based on the chat history and context, pick which character should respond next in the chat.\n" +
    `The options are: ${names.join(", ")}.`;
  const start = Date.now();
  pendingPick.value = true;
  try {
    const connection = await untilAborted(resolveConnection(preset), signal);
    // The pick's request takes no signal, so a stop only ends the wait for it.
    const chosen = await untilAborted(
      streamChoice({
        model: createChatModel(connection, preset.reasoning, preset.generationModel),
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
