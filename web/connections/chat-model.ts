import { createOpenAICompatible } from "@ai-sdk/openai-compatible";
import { wrapLanguageModel, type LanguageModel, type LanguageModelMiddleware } from "ai";
import type { ReasoningEffort } from "../data/schema";
import type { ResolvedConnection } from "./connection";

/** A preset's reasoning choice; null is "Provider Default". */
export type ReasoningValue = ReasoningEffort | null;

export const PROVIDER_OPTIONS_KEY = "openaiCompatible";

// Only these reach the body as `reasoning_effort`; "none" is added by the body transform instead.
const EFFORT_LEVELS: ReadonlySet<string> = new Set(["minimal", "low", "medium", "high", "xhigh"]);

const STREAM_WITHOUT_FINISH = "Response stream ended without a finish reason.";

type RequestBody = Record<string, unknown>;

/** Sends `reasoning_effort` "none" for presets that turn reasoning off, unless the body names an effort. */
export function reasoningTransform(reasoning: ReasoningValue | undefined): (body: RequestBody) => RequestBody {
  return (body) => (reasoning === "none" && body.reasoning_effort == null ? { ...body, reasoning_effort: "none" } : body);
}

function isAbort(error: unknown): boolean {
  const name = (error as { name?: unknown } | null)?.name;
  return name === "AbortError" || name === "TimeoutError";
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// A request that gets no HTTP answer fails at once with the network layer's message. The SDK
// would read the socket error code in the cause chain as a retryable API failure, so the error
// goes on without its cause.
const fetchWithoutNetworkRetry: typeof fetch = async (input, init) => {
  try {
    return await globalThis.fetch(input, init);
  } catch (error) {
    if (isAbort(error) || !(error instanceof Error)) throw error;
    throw new TypeError(error.message);
  }
};

const wireRules: LanguageModelMiddleware = {
  specificationVersion: "v4",

  async transformParams({ params }) {
    const reasoning = params.reasoning !== undefined && EFFORT_LEVELS.has(params.reasoning) ? params.reasoning : undefined;
    const options = params.providerOptions?.[PROVIDER_OPTIONS_KEY];
    // Anything but an object is left for the provider's own check to refuse.
    if (!isPlainObject(options)) return { ...params, reasoning };

    if (options.reasoningEffort !== undefined && typeof options.reasoningEffort !== "string") {
      throw new Error(`invalid ${PROVIDER_OPTIONS_KEY} provider options`);
    }
    // Raw snake-case keys must not reach the server when no effort or verbosity is computed:
    // the provider only overwrites them when it has a value of its own.
    const kept: Record<string, unknown> = { ...options };
    if (options.reasoningEffort === undefined && reasoning === undefined) delete kept.reasoning_effort;
    if (options.textVerbosity === undefined) delete kept.verbosity;
    return {
      ...params,
      reasoning,
      providerOptions: { ...params.providerOptions, [PROVIDER_OPTIONS_KEY]: kept as typeof options },
    };
  },

  async wrapStream({ doStream }) {
    const result = await doStream();
    let endedWithoutReason = false;
    const stream = result.stream.pipeThrough(
      new TransformStream({
        transform(part, controller) {
          if (part.type === "finish" && endedWithoutReason) {
            controller.enqueue({ ...part, finishReason: { unified: "other", raw: undefined } });
            return;
          }
          // A stream that simply ends is finished, whether or not a finish reason came.
          if (part.type === "error" && part.error instanceof Error && part.error.message === STREAM_WITHOUT_FINISH) {
            endedWithoutReason = true;
            return;
          }
          controller.enqueue(part);
        },
      }),
    );
    return { ...result, stream };
  },
};

/** The chat model of one connection; the reasoning value steers the body transform. */
export function createChatModel(
  connection: ResolvedConnection,
  reasoning: ReasoningValue | undefined,
  modelId: string,
): LanguageModel {
  const provider = createOpenAICompatible({
    name: PROVIDER_OPTIONS_KEY,
    baseURL: connection.baseURL,
    apiKey: connection.apiKey,
    includeUsage: true,
    supportsStructuredOutputs: true,
    transformRequestBody: reasoningTransform(reasoning),
    fetch: fetchWithoutNetworkRetry,
  });
  return wrapLanguageModel({ model: provider.chatModel(modelId), middleware: wireRules });
}
