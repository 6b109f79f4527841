import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { startModelServer, type ModelServer } from "../../tests/servers/model-server.mjs";
import type { GenerationPreset } from "../data/schema";
import { createChatModel, type ReasoningValue } from "./chat-model";
import {
  connectionTestOutcome,
  generateReply,
  readProviderOptions,
  samplingSettings,
  sendConnectionTest,
  streamChoice,
  streamReply,
  type ChatTurn,
} from "./requests";

let server: ModelServer;

beforeEach(async () => {
  server = await startModelServer();
});

afterEach(async () => {
  await server.close();
});

const noSampling: GenerationPreset = {
  id: "preset-0001",
  lastUpdate: 0,
  name: "Local",
  generationProvider: "openai-compatible",
  generationServer: "",
  generationModel: "test-model",
  generationKey: null,
  providerOptions: null,
  reasoning: null,
  maxTokens: null,
  temperature: null,
  seed: null,
  topK: null,
  topP: null,
  minP: null,
  frequencyPenalty: null,
  presencePenalty: null,
};

const fullSampling: GenerationPreset = {
  ...noSampling,
  maxTokens: 300,
  temperature: 0.9,
  seed: 7,
  topK: 40,
  topP: 0.95,
  minP: 0.05,
  frequencyPenalty: 0.1,
  presencePenalty: 0.2,
};

const prompt: ChatTurn[] = [{ role: "user", content: "Prompt" }];
const streamTail = `"stream":true,"stream_options":{"include_usage":true}`;

function model(reasoning: ReasoningValue, options: { path?: string; apiKey?: string; modelId?: string } = {}) {
  return createChatModel(
    { baseURL: server.url + (options.path ?? "/v1"), apiKey: options.apiKey },
    reasoning,
    options.modelId ?? "test-model",
  );
}

async function drain(parts: AsyncIterable<{ type: string }>) {
  const seen = [];
  for await (const part of parts) seen.push(part);
  return seen;
}

function lastBody() {
  return server.completions.at(-1)?.body;
}

describe("request bodies on the wire", () => {
  const replyCases: {
    case: string;
    preset: GenerationPreset;
    reasoning: ReasoningValue;
    instructions?: string;
    messages?: ChatTurn[];
    providerOptions: string | null;
    body: string;
  }[] = [
    {
      case: "every sampling setting, a user and an overriding temperature",
      preset: fullSampling,
      reasoning: "high",
      instructions: "System",
      providerOptions: `{"user":"u-1","temperature":0.2,"custom":{"a":1}}`,
      body:
        `{"model":"test-model","user":"u-1","max_tokens":300,"temperature":0.2,"top_p":0.95,` +
        `"frequency_penalty":0.1,"presence_penalty":0.2,"seed":7,"custom":{"a":1},"reasoning_effort":"high",` +
        `"messages":[{"role":"system","content":"System"},{"role":"user","content":"Prompt"}],${streamTail}}`,
    },
    {
      case: "zero temperature and seed kept, empty instructions still sent, a history in order",
      preset: { ...noSampling, temperature: 0, seed: 0 },
      reasoning: null,
      instructions: "",
      messages: [
        { role: "user", content: "a" },
        { role: "assistant", content: "b" },
        { role: "user", content: "c" },
      ],
      providerOptions: "",
      body:
        `{"model":"test-model","temperature":0,"seed":0,"messages":[{"role":"system","content":""},` +
        `{"role":"user","content":"a"},{"role":"assistant","content":"b"},{"role":"user","content":"c"}],${streamTail}}`,
    },
    {
      case: "reasoning none is added after everything else",
      preset: noSampling,
      reasoning: "none",
      providerOptions: null,
      body: `{"model":"test-model","messages":[{"role":"user","content":"Prompt"}],${streamTail},"reasoning_effort":"none"}`,
    },
    {
      case: "a reasoningEffort option wins over reasoning none",
      preset: noSampling,
      reasoning: "none",
      providerOptions: `{"reasoningEffort":"low"}`,
      body: `{"model":"test-model","reasoning_effort":"low","messages":[{"role":"user","content":"Prompt"}],${streamTail}}`,
    },
    {
      case: "raw reasoning_effort and verbosity dropped when nothing is computed",
      preset: noSampling,
      reasoning: null,
      providerOptions: `{"reasoning_effort":"x","verbosity":"loud","extra":true}`,
      body: `{"model":"test-model","extra":true,"messages":[{"role":"user","content":"Prompt"}],${streamTail}}`,
    },
    {
      case: "raw reasoning_effort dropped and none added for reasoning none",
      preset: noSampling,
      reasoning: "none",
      providerOptions: `{"reasoning_effort":"x"}`,
      body: `{"model":"test-model","messages":[{"role":"user","content":"Prompt"}],${streamTail},"reasoning_effort":"none"}`,
    },
    {
      case: "raw keys overwritten where values are computed",
      preset: noSampling,
      reasoning: "medium",
      providerOptions: `{"reasoning_effort":"x","verbosity":"loud","textVerbosity":"low"}`,
      body: `{"model":"test-model","reasoning_effort":"medium","verbosity":"low","messages":[{"role":"user","content":"Prompt"}],${streamTail}}`,
    },
    {
      case: "provider-default sends no effort",
      preset: noSampling,
      reasoning: "provider-default",
      providerOptions: null,
      body: `{"model":"test-model","messages":[{"role":"user","content":"Prompt"}],${streamTail}}`,
    },
  ];

  test.each(replyCases)("streamed reply: $case", async (c) => {
    await drain(
      streamReply({
        model: model(c.reasoning),
        instructions: c.instructions,
        messages: c.messages ?? prompt,
        reasoning: c.reasoning,
        sampling: samplingSettings(c.preset),
        providerOptions: readProviderOptions(c.providerOptions),
      }),
    );
    expect(lastBody()).toBe(c.body);
  });

  test("streamed choice carries the schema of the allowed names and no sampling", async () => {
    const picked = await streamChoice({
      model: model("high"),
      instructions: "System",
      messages: prompt,
      reasoning: "high",
      providerOptions: readProviderOptions(""),
      options: ["Cy", "Ann"],
      description: "Pick one.",
    });
    expect(picked).toBe("Cy");
    expect(lastBody()).toBe(
      `{"model":"test-model","response_format":{"type":"json_schema","json_schema":{"schema":` +
        `{"$schema":"http://json-schema.org/draft-07/schema#","type":"object","properties":{"result":` +
        `{"type":"string","enum":["Cy","Ann"]}},"required":["result"],"additionalProperties":false},` +
        `"strict":true,"name":"response","description":"Pick one."}},"reasoning_effort":"high",` +
        `"messages":[{"role":"system","content":"System"},{"role":"user","content":"Prompt"}],${streamTail}}`,
    );
  });

  test("streamed choice with strictJsonSchema false", async () => {
    await streamChoice({
      model: model(null),
      messages: prompt,
      providerOptions: { strictJsonSchema: false },
      options: ["Cy"],
      description: "d",
    });
    expect(JSON.parse(lastBody()!).response_format.json_schema.strict).toBe(false);
  });

  test("single reply for a summary", async () => {
    await generateReply({
      model: model("low"),
      instructions: "Summarise",
      messages: prompt,
      reasoning: "low",
      sampling: samplingSettings({ ...noSampling, maxTokens: 100 }),
      providerOptions: readProviderOptions(null),
    });
    expect(lastBody()).toBe(
      `{"model":"test-model","max_tokens":100,"reasoning_effort":"low",` +
        `"messages":[{"role":"system","content":"Summarise"},{"role":"user","content":"Prompt"}]}`,
    );
  });

  test.each([
    {
      reasoning: null,
      body: `{"model":"","max_tokens":8,"messages":[{"role":"user","content":"What is the meaning of life?"}]}`,
    },
    {
      reasoning: "none" as const,
      body: `{"model":"","max_tokens":8,"messages":[{"role":"user","content":"What is the meaning of life?"}],"reasoning_effort":"none"}`,
    },
  ])("connection test with reasoning $reasoning and an empty model id", async ({ reasoning, body }) => {
    await sendConnectionTest({ model: model(reasoning, { modelId: "" }), reasoning, providerOptions: {} });
    expect(lastBody()).toBe(body);
  });
});

describe("provider options that are no object", () => {
  test.each([
    { value: 5, keys: {} },
    { value: null, keys: {} },
    { value: [1, 2], keys: { "0": 1, "1": 2 } },
  ])("a reply hands over a shallow copy of $value", async ({ value, keys }) => {
    await drain(streamReply({ model: model(null), messages: prompt, providerOptions: value }));
    expect(server.completions[0]!.json).toEqual({ model: "test-model", ...keys, messages: prompt, stream: true, stream_options: { include_usage: true } });
  });

  test("the pick hands over null as it is and adds nothing", async () => {
    await streamChoice({ model: model(null), messages: prompt, providerOptions: null, options: ["Cy"], description: "d" });
    expect(Object.keys(JSON.parse(lastBody()!))).toEqual(["model", "response_format", "messages", "stream", "stream_options"]);
  });

  test.each([5, [1]])("the pick and the test refuse %j before sending", async (value) => {
    await expect(
      streamChoice({ model: model(null), messages: prompt, providerOptions: value, options: ["Cy"], description: "d" }),
    ).rejects.toThrow("invalid openaiCompatible provider options");
    await expect(sendConnectionTest({ model: model(null), providerOptions: value })).rejects.toThrow(
      "invalid openaiCompatible provider options",
    );
    expect(server.completions).toHaveLength(0);
  });
});

describe("checks before sending", () => {
  test.each([
    { setting: { maxOutputTokens: 0 }, message: "Invalid argument for parameter maxOutputTokens: maxOutputTokens must be >= 1" },
    { setting: { maxOutputTokens: 1.5 }, message: "Invalid argument for parameter maxOutputTokens: maxOutputTokens must be an integer" },
    { setting: { seed: 0.5 }, message: "Invalid argument for parameter seed: seed must be an integer" },
  ])("a streamed reply throws at the call for $setting", ({ setting, message }) => {
    expect(() => streamReply({ model: model(null), messages: prompt, sampling: setting, providerOptions: {} })).toThrow(message);
    expect(server.requests).toHaveLength(0);
  });

  test("a preset with maxTokens 0 sends no summary request", async () => {
    await expect(
      generateReply({ model: model(null), messages: prompt, sampling: samplingSettings({ ...noSampling, maxTokens: 0 }), providerOptions: {} }),
    ).rejects.toThrow("Invalid argument for parameter maxOutputTokens: maxOutputTokens must be >= 1");
    expect(server.requests).toHaveLength(0);
  });

  test.each([
    { case: "no message", messages: [], options: {}, message: "Invalid prompt: messages must not be empty" },
    { case: "a user that is no text", messages: prompt, options: { user: 5 }, message: "invalid openaiCompatible provider options" },
    { case: "a null reasoningEffort", messages: prompt, options: { reasoningEffort: null }, message: "invalid openaiCompatible provider options" },
    { case: "a numeric reasoningEffort", messages: prompt, options: { reasoningEffort: 2 }, message: "invalid openaiCompatible provider options" },
    { case: "a textVerbosity that is no text", messages: prompt, options: { textVerbosity: [] }, message: "invalid openaiCompatible provider options" },
    { case: "a strictJsonSchema that is no boolean", messages: prompt, options: { strictJsonSchema: "yes" }, message: "invalid openaiCompatible provider options" },
  ])("a streamed reply yields one error part for $case", async ({ messages, options, message }) => {
    const parts = await drain(streamReply({ model: model(null), messages, providerOptions: options }));
    const errors = parts.filter((part) => part.type === "error") as unknown as { error: Error }[];
    expect(errors.map((part) => part.error.message)).toEqual([message]);
    expect(server.requests).toHaveLength(0);
  });

  test("provider options that are not JSON fail with the JSON reader's message", () => {
    expect(() => readProviderOptions("{")).toThrow(SyntaxError);
  });
});

describe("address and headers", () => {
  test("one trailing slash is removed and no query is added", async () => {
    await generateReply({ model: model(null, { path: "/v1/" }), messages: prompt, providerOptions: {} });
    expect(server.completions[0]).toMatchObject({ method: "POST", path: "/v1/chat/completions", query: "" });
  });

  test.each([
    { apiKey: "sk-1", authorization: "Bearer sk-1" },
    { apiKey: "", authorization: undefined },
    { apiKey: undefined, authorization: undefined },
  ])("key $apiKey gives authorization $authorization", async ({ apiKey, authorization }) => {
    await generateReply({ model: model(null, { apiKey }), messages: prompt, providerOptions: {} });
    const headers = server.completions[0]!.headers;
    expect(headers["content-type"]).toBe("application/json");
    expect(headers.authorization).toBe(authorization);
  });
});

describe("connection test outcome", () => {
  function model8() {
    return model(null);
  }

  test("success", async () => {
    await sendConnectionTest({ model: model8(), providerOptions: {} });
    expect(connectionTestOutcome()).toEqual({ ok: true, message: "Connection to server successful" });
  });

  test.each([
    {
      case: "a status that is not retried",
      reply: { status: 401, body: { error: { message: "Invalid key" } } },
      message: "Error connecting to server: Invalid key",
    },
    {
      case: "a reply that is no completion",
      reply: { status: 200, body: { choices: "none" } },
      message: "Error connecting to server: Invalid JSON response",
    },
    {
      case: "a retried failure",
      reply: { status: 503, headers: { "retry-after-ms": "0" } },
      repeat: 3,
      message: "Unknown error connecting to server",
    },
  ])("$case", async ({ reply, repeat, message }) => {
    server.script(...Array(repeat ?? 1).fill(reply));
    const error = await sendConnectionTest({ model: model8(), providerOptions: {} }).catch((e: unknown) => e);
    expect(connectionTestOutcome(error).message).toBe(message);
  });

  test("failures before any answer are unknown, an unreachable server's too", async () => {
    const refused = await sendConnectionTest({ model: model8(), providerOptions: 5 }).catch((e: unknown) => e);
    const unreachable = await sendConnectionTest({
      model: createChatModel({ baseURL: "http://127.0.0.1:1" }, null, "m"),
      providerOptions: {},
    }).catch((e: unknown) => e);
    expect([connectionTestOutcome(refused).message, connectionTestOutcome(unreachable).message]).toEqual([
      "Unknown error connecting to server",
      "Unknown error connecting to server",
    ]);
  });
});
