import { describe, expect, it } from "vitest";
import { z } from "zod";
import {
  chatsInsertSchema,
  generationPresetsInsertSchema,
  insertCharacterSchema,
  instructChatsInsertSchema,
  loreInsertSchema,
  templatesInsertSchema,
} from "./record-schemas";

const character = { name: "Ada", definition: "A guide.", greetings: [], tagline: "" };
const lorebook = { name: "World", entries: [] };
const chat = { name: "", userCharacter: "user-id", characters: [], lore: [], createDate: 0, messages: [] };
const instructChat = { name: "", createDate: 0, messages: [] };
const template = { name: "Default", systemPrompt: "Be brief.", template: "{{ chat }}" };
const preset = {
  name: "Local",
  generationProvider: "openai-compatible",
  generationServer: "http://127.0.0.1:8080/v1",
  generationModel: "model",
};
const message = { id: "m1", characterId: "c1", content: "Hi", reasoning: "", activeIndex: 0, alternatives: [] };
const instructMessage = { id: "m1", role: "user", content: "Hi", reasoning: "", activeIndex: 0, alternatives: [] };

function problems(schema: z.ZodType, record: unknown): { path: string; message: string }[] {
  const result = schema.safeParse(record);
  if (result.success) return [];
  return result.error.issues.map((issue) => ({ path: issue.path.join("."), message: issue.message }));
}

const invalidId = "ID can only contain letters, numbers, underscores, and hyphens";
const tooShortId = "ID must be at least 8 characters";

describe("refused records", () => {
  it.each([
    {
      case: "a character without greetings",
      schema: insertCharacterSchema,
      record: { ...character, greetings: undefined },
      expected: [{ path: "greetings", message: "Invalid input: expected array, received undefined" }],
    },
    {
      case: "a character without name and with an empty definition",
      schema: insertCharacterSchema,
      record: { ...character, name: undefined, definition: "" },
      expected: [
        { path: "name", message: "Invalid input: expected string, received undefined" },
        { path: "definition", message: "Definition is required" },
      ],
    },
    {
      case: "a character with an empty name and a non-text greeting",
      schema: insertCharacterSchema,
      record: { ...character, name: "", greetings: ["Hello", 3] },
      expected: [
        { path: "name", message: "Name is required" },
        { path: "greetings.1", message: "Invalid input: expected string, received number" },
      ],
    },
    {
      case: "a short identifier with a dollar sign",
      schema: insertCharacterSchema,
      record: { ...character, id: "ab$d" },
      expected: [
        { path: "id", message: tooShortId },
        { path: "id", message: invalidId },
      ],
    },
    {
      case: "an empty identifier",
      schema: templatesInsertSchema,
      record: { ...template, id: "" },
      expected: [{ path: "id", message: tooShortId }],
    },
    {
      case: "an identifier of 129 characters",
      schema: loreInsertSchema,
      record: { ...lorebook, id: "a".repeat(129) },
      expected: [{ path: "id", message: "ID must be at most 128 characters" }],
    },
    {
      case: "an identifier with a space",
      schema: chatsInsertSchema,
      record: { ...chat, id: "abcd efgh" },
      expected: [{ path: "id", message: invalidId }],
    },
    {
      case: "an identifier with a non-ASCII letter",
      schema: instructChatsInsertSchema,
      record: { ...instructChat, id: "abcdéfgh" },
      expected: [{ path: "id", message: invalidId }],
    },
    {
      case: "a template with every text empty",
      schema: templatesInsertSchema,
      record: { name: "", systemPrompt: "", template: "" },
      expected: [
        { path: "name", message: "Name is required" },
        { path: "systemPrompt", message: "System prompt is required" },
        { path: "template", message: "Template content is required" },
      ],
    },
    {
      case: "a lorebook with an empty name and an entry without name or content",
      schema: loreInsertSchema,
      record: { name: "", entries: [{ id: "e1", name: "", content: "" }] },
      expected: [
        { path: "name", message: "Name is required" },
        { path: "entries.0.name", message: "Name is required on lore entries" },
        { path: "entries.0.content", message: "Content is required on lore entries" },
      ],
    },
    {
      case: "a preset with empty provider, server and model",
      schema: generationPresetsInsertSchema,
      record: { ...preset, name: "", generationProvider: "", generationServer: "", generationModel: "" },
      expected: [
        { path: "name", message: "Name is required" },
        { path: "generationProvider", message: "Generation provider is required" },
        { path: "generationServer", message: "Generation server is required" },
        { path: "generationModel", message: "Generation model is required" },
      ],
    },
    {
      case: "a preset with an unknown reasoning word",
      schema: generationPresetsInsertSchema,
      record: { ...preset, reasoning: "extreme" },
      expected: [
        {
          path: "reasoning",
          message: 'Invalid option: expected one of "provider-default"|"none"|"minimal"|"low"|"medium"|"high"|"xhigh"',
        },
      ],
    },
    {
      case: "a preset with numbers out of bounds",
      schema: generationPresetsInsertSchema,
      record: { ...preset, temperature: 140737488355328, topP: -140737488355329, maxTokens: 1.5, seed: 2 ** 53 },
      expected: [
        { path: "maxTokens", message: "Invalid input: expected int, received number" },
        { path: "temperature", message: "Too big: expected number to be <=140737488355327" },
        // The integer kind and the column's own bound both report it.
        { path: "seed", message: "Too big: expected int to be <=9007199254740991" },
        { path: "seed", message: "Too big: expected number to be <=9007199254740991" },
        { path: "topP", message: "Too small: expected number to be >=-140737488355328" },
      ],
    },
    {
      case: "non-finite numbers",
      schema: generationPresetsInsertSchema,
      record: { ...preset, lastUpdate: Number.NaN, topK: Number.POSITIVE_INFINITY },
      expected: [
        { path: "lastUpdate", message: "Invalid input: expected number, received NaN" },
        { path: "topK", message: "Invalid input: expected number, received Infinity" },
      ],
    },
    {
      case: "a chat with archived 1, a text date and a negative unsafe token count",
      schema: chatsInsertSchema,
      record: { ...chat, archived: 1, createDate: "5", totalTokens: -(2 ** 53) },
      expected: [
        { path: "createDate", message: "Invalid input: expected number, received string" },
        { path: "archived", message: "Invalid input: expected boolean, received number" },
        { path: "totalTokens", message: "Too small: expected int to be >=-9007199254740991" },
        { path: "totalTokens", message: "Too small: expected number to be >=-9007199254740991" },
      ],
    },
    {
      case: "a chat whose message has meta null, a text index and no alternatives",
      schema: chatsInsertSchema,
      record: { ...chat, messages: [{ ...message, meta: null, activeIndex: "0", alternatives: undefined }] },
      expected: [
        { path: "messages.0.meta", message: "Invalid input: expected object, received null" },
        { path: "messages.0.activeIndex", message: "Invalid input: expected number, received string" },
        { path: "messages.0.alternatives", message: "Invalid input: expected array, received undefined" },
      ],
    },
    {
      case: "a chat message whose optional texts are null",
      schema: chatsInsertSchema,
      record: { ...chat, messages: [{ ...message, userInstruction: null, summary: null }] },
      expected: [
        { path: "messages.0.userInstruction", message: "Invalid input: expected string, received null" },
        { path: "messages.0.summary", message: "Invalid input: expected string, received null" },
      ],
    },
    {
      case: "a chat with a malformed lore reference and a non-text character",
      schema: chatsInsertSchema,
      record: { ...chat, characters: [7], lore: [{ id: "l1" }] },
      expected: [
        { path: "characters.0", message: "Invalid input: expected string, received number" },
        { path: "lore.0.disabledEntries", message: "Invalid input: expected array, received undefined" },
      ],
    },
    {
      case: "meta with an infinite time and an alternative without reasoning",
      schema: chatsInsertSchema,
      record: {
        ...chat,
        messages: [{ ...message, meta: { timeTaken: Number.POSITIVE_INFINITY }, alternatives: [{ content: "x" }] }],
      },
      expected: [
        { path: "messages.0.meta.timeTaken", message: "Invalid input: expected number, received Infinity" },
        { path: "messages.0.alternatives.0.reasoning", message: "Invalid input: expected string, received undefined" },
      ],
    },
    {
      case: "an instruct message with the role system",
      schema: instructChatsInsertSchema,
      record: { ...instructChat, messages: [{ ...instructMessage, role: "system" }] },
      expected: [{ path: "messages.0.role", message: 'Invalid option: expected one of "user"|"assistant"' }],
    },
    {
      case: "an instruct chat with a null system prompt and no messages",
      schema: instructChatsInsertSchema,
      record: { ...instructChat, systemPrompt: null, messages: undefined },
      expected: [
        { path: "systemPrompt", message: "Invalid input: expected string, received null" },
        { path: "messages", message: "Invalid input: expected array, received undefined" },
      ],
    },
  ])("refuses $case", ({ schema, record, expected }) => {
    expect(problems(schema, record)).toEqual(expected);
  });

  it("throws the validation error whose message is its problems as indented JSON", () => {
    let thrown: unknown;
    try {
      templatesInsertSchema.parse({ ...template, name: "" });
    } catch (error) {
      thrown = error;
    }
    expect(thrown).toBeInstanceOf(z.ZodError);
    const error = thrown as z.ZodError;
    expect(error.name).toBe("ZodError");
    expect(error.message).toBe(JSON.stringify(error.issues, null, 2));
    expect(error.issues).toEqual([expect.objectContaining({ code: "too_small", path: ["name"], message: "Name is required" })]);
  });
});

describe("accepted records", () => {
  it.each([
    { case: "a character with empty greetings and tagline", schema: insertCharacterSchema, record: character },
    { case: "an identifier of exactly 8 characters", schema: insertCharacterSchema, record: { ...character, id: "a_b-C9z0" } },
    { case: "an identifier of exactly 128 characters", schema: loreInsertSchema, record: { ...lorebook, id: "x".repeat(128) } },
    { case: "a chat with an empty name", schema: chatsInsertSchema, record: chat },
    { case: "an instruct chat with an empty name", schema: instructChatsInsertSchema, record: instructChat },
    { case: "a preset with reasoning null", schema: generationPresetsInsertSchema, record: { ...preset, reasoning: null } },
    {
      case: "a preset at the number bounds",
      schema: generationPresetsInsertSchema,
      record: {
        ...preset,
        temperature: 140737488355327,
        minP: -140737488355328,
        topK: 0.5,
        maxTokens: 9007199254740991,
        seed: null,
      },
    },
    {
      case: "a chat message without optional properties",
      schema: chatsInsertSchema,
      record: { ...chat, messages: [message] },
    },
    {
      case: "a lore reference and lore entry with texts of any form",
      schema: chatsInsertSchema,
      record: { ...chat, lore: [{ id: "x", disabledEntries: [""] }], characters: [""] },
    },
  ])("accepts $case unchanged", ({ schema, record }) => {
    expect(schema.parse(record)).toEqual(record);
  });
});

describe("unknown properties", () => {
  it("drops them at every depth except inside message meta", () => {
    const parsed = chatsInsertSchema.parse({
      ...chat,
      extra: 1,
      lore: [{ id: "l1", disabledEntries: [], extra: 1 }],
      messages: [
        {
          ...message,
          extra: 1,
          meta: { model: "m", seed: 42, nested: { a: [1] } },
          alternatives: [{ content: "a", reasoning: "", extra: 1, meta: { custom: "kept" } }],
        },
      ],
    });
    expect(parsed).toEqual({
      ...chat,
      lore: [{ id: "l1", disabledEntries: [] }],
      messages: [
        {
          ...message,
          meta: { model: "m", seed: 42, nested: { a: [1] } },
          alternatives: [{ content: "a", reasoning: "", meta: { custom: "kept" } }],
        },
      ],
    });
  });

  it.each([
    { name: "character", schema: insertCharacterSchema, record: character },
    { name: "lore entry", schema: loreInsertSchema, record: { ...lorebook, entries: [{ id: "e", name: "n", content: "c" }] } },
    { name: "instruct message", schema: instructChatsInsertSchema, record: { ...instructChat, messages: [instructMessage] } },
    { name: "template", schema: templatesInsertSchema, record: template },
    { name: "preset", schema: generationPresetsInsertSchema, record: preset },
  ])("drops them from a $name", ({ schema, record }) => {
    const withExtras = JSON.parse(JSON.stringify(record), (key, value) =>
      value !== null && typeof value === "object" && !Array.isArray(value) ? { ...value, unknownKey: key } : value,
    );
    expect(schema.parse(withExtras)).toEqual(record);
  });

  it("keeps texts untrimmed", () => {
    expect(insertCharacterSchema.parse({ ...character, name: "  Ada  ", tagline: " " })).toMatchObject({
      name: "  Ada  ",
      tagline: " ",
    });
  });
});
