import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { startModelServer, type ModelServer } from "../../tests/servers/model-server.mjs";
import { createChatModel, reasoningTransform, type ReasoningValue } from "./chat-model";
import { generateReply, streamChoice, streamReply, type ChatTurn } from "./requests";

let server: ModelServer;

beforeEach(async () => {
  server = await startModelServer();
});

afterEach(async () => {
  await server.close();
});

const prompt: ChatTurn[] = [{ role: "user", content: "Prompt" }];

type Part = { type: string; text?: string; error?: unknown; totalUsage?: Record<string, unknown>; finishReason?: string };

function model(baseURL = server.url) {
  return createChatModel({ baseURL, apiKey: "sk-test" }, null, "test-model");
}

async function collect(options: { abortSignal?: AbortSignal; onPart?: (part: Part) => void } = {}) {
  const parts: Part[] = [];
  for await (const part of streamReply({ model: model(), messages: prompt, providerOptions: {}, abortSignal: options.abortSignal })) {
    parts.push(part as Part);
    options.onPart?.(part as Part);
  }
  return parts;
}

const usageOf = (parts: Part[]) => {
  const usage = parts.find((part) => part.type === "finish")?.totalUsage ?? {};
  return { inputTokens: usage.inputTokens, outputTokens: usage.outputTokens, totalTokens: usage.totalTokens };
};
const textOf = (parts: Part[], type: string) =>
  parts
    .filter((part) => part.type === type)
    .map((part) => part.text)
    .join("");
const errorsOf = (parts: Part[]) => parts.filter((part) => part.type === "error").map((part) => (part.error as Error).message);

function chunk(delta: object | null, extra: object = {}) {
  return { id: "c", choices: delta === null ? [] : [{ index: 0, delta, finish_reason: null }], ...extra };
}

describe("reasoningTransform", () => {
  test.each<{ reasoning: ReasoningValue | undefined; body: Record<string, unknown>; result: Record<string, unknown> }>([
    { reasoning: "none", body: { model: "m" }, result: { model: "m", reasoning_effort: "none" } },
    { reasoning: "none", body: { reasoning_effort: null, model: "m" }, result: { reasoning_effort: "none", model: "m" } },
    { reasoning: "none", body: { reasoning_effort: "low" }, result: { reasoning_effort: "low" } },
    { reasoning: "high", body: { model: "m" }, result: { model: "m" } },
    { reasoning: null, body: { model: "m" }, result: { model: "m" } },
    { reasoning: undefined, body: { model: "m" }, result: { model: "m" } },
  ])("$reasoning on $body", ({ reasoning, body, result }) => {
    expect(JSON.stringify(reasoningTransform(reasoning)(body))).toBe(JSON.stringify(result));
  });
});

describe("streamed reply parts", () => {
  test("reasoning comes first, then text, then the finish with the last usage", async () => {
    server.script({
      chunks: [
        chunk({ role: "assistant", content: "" }),
        chunk({ reasoning_content: "Think", reasoning: "ignored" }),
        chunk({ reasoning: "ing" }, { usage: { prompt_tokens: 1, completion_tokens: 1 } }),
        chunk({ role: "", content: "Hel", reasoning_content: null }),
        chunk({ content: "lo" }),
        { id: "c", choices: [{ index: 0, delta: {}, finish_reason: "stop" }] },
        chunk(null, { usage: { prompt_tokens: 3, completion_tokens: 4, total_tokens: 99 } }),
      ],
    });
    const parts = await collect();
    expect(parts.map((part) => part.type)).toEqual([
      "start",
      "start-step",
      "reasoning-start",
      "reasoning-delta",
      "reasoning-delta",
      "reasoning-end",
      "text-start",
      "text-delta",
      "text-delta",
      "text-end",
      "finish-step",
      "finish",
    ]);
    expect(textOf(parts, "reasoning-delta")).toBe("Thinking");
    expect(textOf(parts, "text-delta")).toBe("Hello");
    expect(usageOf(parts)).toEqual({ inputTokens: 3, outputTokens: 4, totalTokens: 7 });
  });

  test.each([
    { case: "no usage at all", usage: null, expected: { inputTokens: undefined, outputTokens: undefined, totalTokens: undefined } },
    { case: "usage without completion tokens", usage: { prompt_tokens: 5 }, expected: { inputTokens: 5, outputTokens: 0, totalTokens: 5 } },
  ])("$case", async ({ usage, expected }) => {
    server.script({ text: "Hi", usage });
    expect(usageOf(await collect())).toEqual(expected);
  });

  test("a stream that ends without a finish reason finishes plainly", async () => {
    server.script({ text: ["Hi"], finishReason: null });
    const parts = await collect();
    expect(errorsOf(parts)).toEqual([]);
    expect(parts.at(-1)).toMatchObject({ type: "finish", finishReason: "other" });
    expect(usageOf(parts).totalTokens).toBe(18);
  });

  test.each([
    {
      case: "an error object from the server",
      bad: { error: { message: "Model overloaded", type: "server_error", code: 503 } },
      message: "Model overloaded",
    },
    { case: "a chunk that is not JSON", bad: "{not json", message: expect.stringContaining("{not json") },
    { case: "a chunk of neither form", bad: { choices: [{ delta: { role: "user", content: "x" } }] }, message: expect.stringContaining("user") },
  ])("$case becomes an error part after the text received", async ({ bad, message }) => {
    server.script({ chunks: [chunk({ content: "Partial" }), bad, chunk({ content: " more" })] });
    const parts = await collect();
    const firstError = parts.findIndex((part) => part.type === "error");
    expect(textOf(parts.slice(0, firstError), "text-delta")).toBe("Partial");
    const error = parts[firstError]!.error;
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toEqual(message);
    // Failures inside an open stream are not retried.
    expect(server.completions).toHaveLength(1);
  });

  test("aborting mid-stream keeps the text and ends with the abort marker", async () => {
    server.script({ text: ["Hel", "lo"], hang: true });
    const controller = new AbortController();
    const parts = await collect({
      abortSignal: controller.signal,
      onPart: (part) => {
        if (part.type === "text-delta") controller.abort();
      },
    });
    expect(textOf(parts, "text-delta").startsWith("Hel")).toBe(true);
    expect(parts.at(-1)!.type).toBe("abort");
    expect(parts.some((part) => part.type === "error" || part.type === "finish")).toBe(false);
  });

  test("aborting during a retry wait ends the stream without an error", async () => {
    server.script({ status: 503 });
    const controller = new AbortController();
    const parts = collect({ abortSignal: controller.signal });
    await expect.poll(() => server.completions.length).toBe(1);
    controller.abort();
    const seen = await parts;
    expect(seen.at(-1)!.type).toBe("abort");
    expect(errorsOf(seen)).toEqual([]);
    expect(server.completions).toHaveLength(1);
  });
});

describe("failures and retries", () => {
  const now = { "retry-after-ms": "0" };

  test.each([
    {
      case: "a refused key fails at once with the server's message",
      replies: [{ status: 401, body: { error: { message: "Invalid key" } } }],
      message: "Invalid key",
    },
    {
      case: "a body that is not the error form gives the status text",
      replies: [{ status: 404, body: "<html>nope</html>" }],
      message: "Not Found",
    },
    {
      case: "a retryable failure then a refusal",
      replies: [
        { status: 429, headers: now },
        { status: 400, headers: now },
      ],
      message: "Failed after 2 attempts with non-retryable error: 'AI_APICallError: Bad Request'",
    },
    {
      case: "three retryable failures",
      replies: [
        { status: 500, headers: now },
        { status: 409, headers: now },
        { status: 408, headers: now, body: { error: { message: "Timed out upstream" } } },
      ],
      message: "Failed after 3 attempts. Last error: AI_APICallError: Timed out upstream",
    },
    {
      case: "a retryable failure then success",
      replies: [{ status: 502, headers: now }, { text: "Fine" }],
      message: undefined,
    },
  ])("$case", async ({ replies, message }) => {
    server.script(...replies);
    const parts = await collect();
    expect(errorsOf(parts)).toEqual(message === undefined ? [] : [message]);
    expect(server.completions).toHaveLength(replies.length);
  });

  test("without retry headers the attempts are 2 s and 4 s apart", { timeout: 15_000 }, async () => {
    server.script({ status: 503 }, { status: 503 }, { status: 503 });
    const error = await generateReply({ model: model(), messages: prompt, providerOptions: {} }).catch((e: unknown) => e);
    expect((error as Error).message).toBe("Failed after 3 attempts. Last error: AI_APICallError: Service Unavailable");
    const [first, second, third] = server.completions.map((request) => request.time);
    expect(second! - first!).toBeGreaterThanOrEqual(2000);
    expect(second! - first!).toBeLessThan(4000);
    expect(third! - second!).toBeGreaterThanOrEqual(4000);
  });

  test("a server that cannot be reached fails at once with the network layer's own message", async () => {
    const closed = createChatModel({ baseURL: "http://127.0.0.1:1" }, null, "m");
    const started = Date.now();
    const error = await generateReply({ model: closed, messages: prompt, providerOptions: {} }).catch((e: unknown) => e);
    expect((error as Error).message).toBe("fetch failed");
    // A retried call would have waited at least two seconds.
    expect(Date.now() - started).toBeLessThan(2000);
  });
});

describe("streamed choice", () => {
  const ask = () =>
    streamChoice({ model: model(), messages: prompt, providerOptions: {}, options: ["Cy", "Ann"], description: "Who?" });

  test("resolves to the allowed text the server names", async () => {
    server.script({ text: ['{"res', 'ult": "Ann"}'] });
    await expect(ask()).resolves.toBe("Ann");
  });

  test.each([
    { text: "Ann", message: "No object generated: could not parse the response." },
    { text: `{"result":"Bob"}`, message: "No object generated: response did not match schema." },
    { text: `["Ann"]`, message: "No object generated: response did not match schema." },
  ])("fails for $text", async ({ text, message }) => {
    server.script({ text });
    await expect(ask()).rejects.toThrow(message);
  });

  test("fails with the server's failure", async () => {
    server.script({ status: 401, body: { error: { message: "Invalid key" } } });
    await expect(ask()).rejects.toThrow("Invalid key");
  });
});

describe("single reply", () => {
  test("gives the text and usage; reasoning is not the text", async () => {
    server.script({ text: "Summary", reasoning: "hm", usage: { prompt_tokens: 2, completion_tokens: 3, total_tokens: 0 } });
    const reply = await generateReply({ model: model(), messages: prompt, providerOptions: {} });
    expect(reply.text).toBe("Summary");
    expect(reply.totalUsage).toMatchObject({ inputTokens: 2, outputTokens: 3, totalTokens: 5 });
  });

  test.each([
    { case: "without content or usage", body: { choices: [{ message: { role: "assistant" } }] }, text: "" },
    { case: "that is a user message", body: { choices: [{ message: { role: "user", content: "x" } }] }, error: "Invalid JSON response" },
    { case: "that is not JSON", body: "hello", error: "Invalid JSON response" },
  ])("a reply $case", async ({ body, text, error }) => {
    server.script({ status: 200, body });
    const reply = generateReply({ model: model(), messages: prompt, providerOptions: {} });
    if (error !== undefined) {
      await expect(reply).rejects.toThrow(error);
    } else {
      const { text: replyText, totalUsage } = await reply;
      expect(replyText).toBe(text);
      expect(totalUsage.totalTokens).toBeUndefined();
    }
  });
});
