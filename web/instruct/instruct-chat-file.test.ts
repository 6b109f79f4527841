import { describe, expect, it } from "vitest";
import type { InstructChat } from "../data/schema";
import { chatFromFileText, instructChatFileName, instructChatFileText } from "./instruct-chat-file";

const at = new Date(Date.UTC(2025, 5, 7, 8, 9, 10, 11));

describe("the offered file name", () => {
  it.each([
    ["Ideas & Notes", "instruct_chat_ideas___notes_2025-06-07T08:09:10.011Z.json"],
    ["Plain", "instruct_chat_plain_2025-06-07T08:09:10.011Z.json"],
    ["Ünïcode 日本 chat", "instruct_chat__n_code____chat_2025-06-07T08:09:10.011Z.json"],
    ["../../etc/passwd", "instruct_chat_______etc_passwd_2025-06-07T08:09:10.011Z.json"],
    ["", "instruct_chat__2025-06-07T08:09:10.011Z.json"],
  ])("%s gives %s", (name, expected) => {
    expect(instructChatFileName(name, at)).toBe(expected);
  });
});

describe("the file text", () => {
  it("writes the chat and its messages with two spaces in a fixed key order, whatever order the record has", () => {
    // Members deliberately out of order, as a record read back from the database may have them.
    const chat = {
      messages: [
        {
          alternatives: [{ meta: { model: "m" }, reasoning: "r0", content: "first" }, { reasoning: "", content: "second" }],
          activeIndex: 2,
          meta: { timeTaken: 1.5, model: "m", custom: true },
          reasoning: "why",
          content: "answer",
          role: "assistant",
          id: "msg1",
        },
        { alternatives: [], activeIndex: 0, reasoning: "", content: "q", role: "user", id: "msg0" },
      ],
      totalTokens: 12,
      archived: true,
      createDate: 2,
      systemPrompt: "Be brief.",
      name: "Ask",
      lastUpdate: 3,
      id: "chat0001",
    } as InstructChat;
    const text = instructChatFileText(chat);
    expect(text).toBe(JSON.stringify(JSON.parse(text), null, 2));
    const file = JSON.parse(text);
    expect(Object.keys(file)).toEqual(["id", "lastUpdate", "name", "systemPrompt", "createDate", "archived", "totalTokens", "messages"]);
    expect(Object.keys(file.messages[0])).toEqual(["id", "role", "content", "reasoning", "meta", "activeIndex", "alternatives"]);
    expect(Object.keys(file.messages[1])).toEqual(["id", "role", "content", "reasoning", "activeIndex", "alternatives"]);
    expect(file.messages[0].alternatives.map(Object.keys)).toEqual([["content", "reasoning", "meta"], ["content", "reasoning"]]);
    expect(file.messages[0].meta).toEqual({ timeTaken: 1.5, model: "m", custom: true });
    expect(file.archived).toBe(true);
  });
});

describe("a chat from a file", () => {
  const now = 1_700_000_000_000;

  it("takes only the name, prompt, creation time, messages and tokens, with a new identifier", () => {
    const text = JSON.stringify({ id: "old", lastUpdate: 1, name: "N", systemPrompt: "P", createDate: 5, archived: true, totalTokens: 9, messages: [], extra: 1 });
    const chat = chatFromFileText(text, now);
    expect(chat).toEqual({ id: expect.stringMatching(/^[0-9A-Za-z]{11}$/), name: "N", systemPrompt: "P", createDate: 5, archived: false, messages: [], totalTokens: 9, lastUpdate: now });
  });

  it.each([
    ["an empty system prompt", { systemPrompt: "" }, { systemPrompt: "You are a helpful assistant." }],
    ["a system prompt that is no text", { systemPrompt: 5 }, { systemPrompt: "You are a helpful assistant." }],
    ["no creation time", {}, { createDate: now }],
    ["a creation time of 0", { createDate: 0 }, { createDate: now }],
    ["no token total", {}, { totalTokens: 0 }],
  ])("fills in defaults for %s", (_case, fields, expected) => {
    expect(chatFromFileText(JSON.stringify({ name: "N", messages: [], ...fields }), now)).toMatchObject(expected);
  });

  it("leaves the checks to the repository for a file that is no object", () => {
    expect(chatFromFileText("[1]", now)).toMatchObject({ name: undefined, messages: undefined });
    expect(() => chatFromFileText("{", now)).toThrow(SyntaxError);
  });
});
