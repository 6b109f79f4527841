import { APICallError, generateText, InvalidResponseDataError, Output, streamText, type LanguageModel } from "ai";
import type { GenerationPreset } from "../data/schema";
import { createChatModel, PROVIDER_OPTIONS_KEY, type ReasoningValue } from "./chat-model";
import type { ResolvedConnection } from "./connection";

export interface ChatTurn {
  role: "user" | "assistant";
  content: string;
}

export interface SamplingSettings {
  seed?: number;
  temperature?: number;
  topP?: number;
  topK?: number;
  maxOutputTokens?: number;
  frequencyPenalty?: number;
  presencePenalty?: number;
}

/** One call as the callers hand it over; `providerOptions` is the preset's options as read. */
export interface ModelRequest {
  model: LanguageModel;
  instructions?: string;
  messages: ChatTurn[];
  reasoning?: ReasoningValue;
  sampling?: SamplingSettings;
  providerOptions: unknown;
  abortSignal?: AbortSignal;
}

export interface ChoiceRequest extends Omit<ModelRequest, "sampling" | "abortSignal"> {
  options: string[];
  description: string;
}

type SamplingPreset = Pick<
  GenerationPreset,
  "seed" | "temperature" | "topP" | "topK" | "maxTokens" | "frequencyPenalty" | "presencePenalty"
>;

/** The preset's sampling settings; a null setting is left out, zero is kept. */
export function samplingSettings(preset: SamplingPreset): SamplingSettings {
  const settings: SamplingSettings = {};
  if (preset.seed !== null) settings.seed = preset.seed;
  if (preset.temperature !== null) settings.temperature = preset.temperature;
  if (preset.topP !== null) settings.topP = preset.topP;
  if (preset.topK !== null) settings.topK = preset.topK;
  if (preset.maxTokens !== null) settings.maxOutputTokens = preset.maxTokens;
  if (preset.frequencyPenalty !== null) settings.frequencyPenalty = preset.frequencyPenalty;
  if (preset.presencePenalty !== null) settings.presencePenalty = preset.presencePenalty;
  return settings;
}

/** The preset's provider options text read as JSON; empty or absent counts as an empty object. */
export function readProviderOptions(text: string | null | undefined): unknown {
  return text === null || text === undefined || text === "" ? {} : JSON.parse(text);
}

function callOptions(request: ModelRequest | ChoiceRequest, providerOptions: unknown) {
  return {
    model: request.model,
    instructions: request.instructions,
    messages: request.messages,
    reasoning: request.reasoning ?? undefined,
    providerOptions: { [PROVIDER_OPTIONS_KEY]: providerOptions as Record<string, never> },
    // The one warning these requests raise is that `topK` is not sent, which is intended.
    onWarning: () => {},
  };
}

// Replies and summaries hand over a shallow copy: a number or null adds nothing, an array its positions.
function shallowCopy(value: unknown): Record<string, unknown> {
  return Object.assign({}, value);
}

/**
 * A streamed reply. Returns at once; only the checks of `maxOutputTokens` and `seed` throw here,
 * every other failure arrives as an "error" part.
 */
export function streamReply(request: ModelRequest) {
  const result = streamText({
    ...callOptions(request, shallowCopy(request.providerOptions)),
    ...request.sampling,
    abortSignal: request.abortSignal,
    // Failures reach the caller as stream parts; the SDK would also print them.
    onError: () => {},
  });
  return result.fullStream;
}

export type ReplyPreset = Pick<GenerationPreset, "reasoning" | "generationModel" | "providerOptions"> & SamplingPreset;

/** A streamed reply with everything the preset sets: its model, reasoning, sampling and provider options. */
export function streamPresetReply(
  preset: ReplyPreset,
  connection: ResolvedConnection,
  request: Pick<ModelRequest, "instructions" | "messages" | "abortSignal">,
) {
  return streamReply({
    ...request,
    model: createChatModel(connection, preset.reasoning, preset.generationModel),
    reasoning: preset.reasoning,
    sampling: samplingSettings(preset),
    providerOptions: readProviderOptions(preset.providerOptions),
  });
}

/** A streamed reply constrained to one of `options`; resolves to the chosen text. */
export async function streamChoice(request: ChoiceRequest): Promise<string> {
  const result = streamText({
    ...callOptions(request, request.providerOptions),
    output: Output.choice({ options: request.options, description: request.description }),
    onError: () => {},
  });
  let failure: unknown;
  for await (const part of result.fullStream) {
    if (part.type === "error") {
      failure = part.error;
      break;
    }
  }
  if (failure !== undefined) throw failure;
  return result.output;
}

/** A single, non-streamed reply. */
export async function generateReply(request: ModelRequest) {
  const result = await generateText({
    ...callOptions(request, shallowCopy(request.providerOptions)),
    ...request.sampling,
    abortSignal: request.abortSignal,
  });
  return { text: result.text, totalUsage: result.totalUsage };
}

export const CONNECTION_TEST_PROMPT = "What is the meaning of life?";

/** The connection test's request: the options value itself, no instructions, eight tokens. */
export async function sendConnectionTest(request: {
  model: LanguageModel;
  reasoning?: ReasoningValue;
  providerOptions: unknown;
}): Promise<void> {
  await generateText({
    ...callOptions({ ...request, messages: [{ role: "user", content: CONNECTION_TEST_PROMPT }] }, request.providerOptions),
    maxOutputTokens: 8,
  });
}

export type ConnectionTestOutcome =
  | { ok: true; message: string }
  | { ok: false; message: string; serverMessage?: string };

/**
 * What the test reports: the server's own words when it refused at once or answered with
 * something that is no reply; a general text for everything else.
 */
export function connectionTestOutcome(error?: unknown): ConnectionTestOutcome {
  if (error === undefined) return { ok: true, message: "Connection to server successful" };
  const answeredBadly =
    (APICallError.isInstance(error) && error.statusCode !== undefined && !error.isRetryable) ||
    InvalidResponseDataError.isInstance(error);
  if (answeredBadly) {
    const serverMessage = (error as Error).message;
    return { ok: false, message: `Error connecting to server: ${serverMessage}`, serverMessage };
  }
  return { ok: false, message: "Unknown error connecting to server" };
}
