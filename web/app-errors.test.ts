import { describe, expect, it } from "vitest";
import { z } from "zod";
import { insertCharacterSchema } from "./data/record-schemas";
import { errorMessage, errorToastText, failureText } from "./app-errors";

const failureOf = (schema: z.ZodType, value: unknown): z.ZodError => {
  const result = schema.safeParse(value);
  if (result.success) throw new Error("expected a validation failure");
  return result.error;
};

// A record check that failed: its message is the JSON list of its problems.
const recordCheck = failureOf(insertCharacterSchema, { name: "", definition: "", tagline: "", greetings: [] });

describe("errorToastText", () => {
  it("writes a record check one problem per line, without prefix or path", () => {
    const error = failureOf(insertCharacterSchema, { name: "", definition: "", tagline: "", greetings: [] });
    expect(errorToastText(error)).toBe("Name is required\nDefinition is required");
  });

  it("keeps only the first 99 of many problems", () => {
    const schema = z.object(Object.fromEntries(Array.from({ length: 120 }, (_, i) => [`f${i}`, z.string()])));
    const text = errorToastText(failureOf(schema, {}));
    const lines = text?.split("\n") ?? [];
    expect(lines).toHaveLength(99);
    expect(lines.every((line) => line === lines[0])).toBe(true);
    expect(lines[0]).toMatch(/^[A-Z]/);
    expect(text).not.toMatch(/Validation error|f\d+/);
  });

  it("joins the alternatives of a union problem with ' or ', dropping duplicates", () => {
    const value = z.union([z.string("must be text"), z.number("must be text"), z.boolean("must be yes or no")]);
    const schema = z.object({ value });
    expect(errorToastText(failureOf(schema, { value: null }))).toBe("Must be text or Must be yes or no");
  });

  it("uses the error's own message when it lists no problems", () => {
    const error = new z.ZodError([]);
    expect(errorToastText(error)).toBe(error.message);
  });

  it.each([
    ["an error's message", new Error("Chat not found"), "Chat not found"],
    ["a thrown text", "Image load error: bad header", "Image load error: bad header"],
    ["an object with a message", { message: "from elsewhere" }, "from elsewhere"],
    ["a multi-line text unchanged", "one\ntwo", "one\ntwo"],
    ["an error without a message", new Error(""), undefined],
    ["an object without a message", { code: 7 }, undefined],
    ["a message that is not text", { message: 42 }, undefined],
    ["an empty text", "", ""],
    ["nothing", undefined, undefined],
    ["null", null, undefined],
    ["a number", 5, undefined],
  ])("shows %s", (_case, error, expected) => {
    expect(errorToastText(error)).toBe(expected);
  });
});

describe("failureText", () => {
  it.each([
    ["a record check as its own message, the JSON list of its problems", recordCheck, recordCheck.message],
    ["an error's message", new Error("Chat not found"), "Chat not found"],
    ["a thrown text", "Model unloaded", "Model unloaded"],
    ["the fallback for an error without a message", new Error(""), "Unknown error"],
    ["the fallback for a value without a message", { code: 7 }, "Unknown error"],
    ["the fallback for an empty text", "", "Unknown error"],
  ])("shows %s", (_case, error, expected) => {
    expect(failureText(error, "Unknown error")).toBe(expected);
  });

  it("leaves a record check's message as the validation library wrote it", () => {
    expect(JSON.parse(failureText(recordCheck, "Unknown error"))).toEqual([
      expect.objectContaining({ path: ["name"], message: "Name is required" }),
      expect.objectContaining({ path: ["definition"], message: "Definition is required" }),
    ]);
  });
});

describe("errorMessage", () => {
  it.each([
    ["a record check's own message, the JSON list of its problems", recordCheck, recordCheck.message],
    ["an error's message", new Error("Chat not found"), "Chat not found"],
    ["the fallback for a thrown text, as the host's refusals are", "error returned from database: (code: 19) disk gone", "Unknown error"],
    ["the fallback for a value without a message", { message: "not an error" }, "Unknown error"],
  ])("shows %s", (_case, error, expected) => {
    expect(errorMessage(error, "Unknown error")).toBe(expected);
  });
});
