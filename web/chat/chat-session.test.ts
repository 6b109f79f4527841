import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelServer, RecordedRequest } from "../../tests/servers/model-server.mjs";
import type { ChatMessage, NewChat } from "../data/schema";
import { chatMessage, clearTables, createLocalPreset, until, useChatBackend, type DataModule } from "../test-support/chat-backend";
import { executeDelays } from "../test-support/delayed-bridge";
import type { SqlHostStandin } from "../test-support/sql-host-standin";
import { useSettingsStore } from "../stores/settings";
import type { ChatSession } from "./chat-session";
import { SESSION_CLOSED } from "../conversation/save-queue";

vi.mock("../bridge", async () => (await import("../test-support/delayed-bridge")).delayedBridge);
// The platform credential store is a host service; no preset here has a key. A read waits while a
// test holds it, as one waiting on the keyring's unlock prompt does.
const keyReads = vi.hoisted(() => ({ held: undefined as Promise<void> | undefined }));
vi.mock("../credentials", () => ({
  getCredential: async () => {
    await keyReads.held;
    return null;
  },
  setCredential: async () => undefined,
  deleteCredential: async () => undefined,
}));

const backend = useChatBackend();
let data: DataModule;
let createChatSession: typeof import("./chat-session").createChatSession;
let host: SqlHostStandin;
let server: ModelServer;
let presetId: string;

const USER = "Auser0001";
const CY = "0cy000001";
const BOB = "bbob00001";

beforeAll(async () => {
  ({ data, host, server } = backend);
  ({ createChatSession } = await import("./chat-session"));
});

beforeEach(async () => {
  setActivePinia(createPinia());
  server.requests.length = 0;
  host.logRecords.length = 0;
  clearTables(host, ["chats", "characters", "lore", "templates", "generation_presets"]);
  for (const [id, name, definition] of [
    [BOB, "Bob", "A baker."],
    [USER, "Ann", "The user."],
    [CY, "Cy", "A pilot who trusts {{user}}."],
  ] as const) {
    await data.characterRepository.create({ id, name, definition, tagline: "", greetings: [], lastUpdate: 1 });
  }
  presetId = await createLocalPreset(backend, { temperature: 0.7, seed: 3, lastUpdate: 1 });
});

const sessions: ChatSession[] = [];
afterEach(async () => {
  await Promise.all(sessions.splice(0).map((session) => session.dispose()));
});

async function openChat(chat: Partial<NewChat> = {}): Promise<ChatSession> {
  const chatId = await data.chatRepository.create({
    name: "Test",
    userCharacter: USER,
    characters: [USER, CY],
    lore: [],
    instruction: null,
    createDate: 1,
    messages: [],
    lastUpdate: 1,
    ...chat,
  });
  const session = await createChatSession(chatId, presetId);
  sessions.push(session);
  return session;
}

const stored = async (session: ChatSession) => data.chatRepository.get(session.chat.id);
const lastStored = async (session: ChatSession): Promise<ChatMessage | undefined> => (await stored(session)).messages.at(-1);
const userPrompt = (request: RecordedRequest) =>
  (request.json as { messages: { role: string; content: string }[] }).messages.at(-1)!.content;

describe("creating a session", () => {
  it("loads characters in ascending identifier order, leaves out missing ones, and keeps no avatar", async () => {
    const session = await openChat({ characters: [BOB, "gone-character", USER, CY, CY] });
    expect(Object.keys(session.characterMap)).toEqual([CY, USER, BOB]);
    expect(session.characterMap[CY]).not.toHaveProperty("avatar");
  });

  it.each([
    { name: "the chat", change: () => ({ chatId: "missing-chat" }), error: "Chat not found" },
    { name: "the user character", change: () => ({ userCharacter: "deleted-user" }), error: "Character not found" },
    { name: "the preset", change: () => ({ presetId: "missing-preset" }), error: "Generation preset not found" },
  ])("fails when $name does not exist", async ({ change, error }) => {
    const { chatId, userCharacter, presetId: preset } = change() as { chatId?: string; userCharacter?: string; presetId?: string };
    const id = await data.chatRepository.create({
      name: "x",
      userCharacter: userCharacter ?? USER,
      characters: [USER, CY],
      lore: [],
      messages: [],
      createDate: 1,
      lastUpdate: 1,
    });
    await expect(createChatSession(chatId ?? id, preset ?? presetId)).rejects.toThrow(error);
  });
});

describe("replies", () => {
  it("streams reasoning and text into a stored message with its meta, without a pick for one AI character", async () => {
    server.script({ reasoning: ["Think", "ing "], text: ["Cy", ": Hel", "lo", " there "] });
    const session = await openChat();
    await session.processMessage("Hi Cy");

    const chat = await stored(session);
    expect(chat.messages.map((m) => [m.characterId, m.content])).toEqual([
      [USER, "Hi Cy"],
      [CY, "Hello there"],
    ]);
    const reply = chat.messages[1]!;
    expect(reply.reasoning).toBe("Thinking");
    expect(reply.meta).toMatchObject({ model: "Local / test-model", tokens: 7 });
    expect(reply.meta!.timeTaken).toBeGreaterThanOrEqual(reply.meta!.reasoningTimeTaken!);
    expect(chat.totalTokens).toBe(18);
    expect(session.pendingMessage.value).toBe(false);

    expect(server.completions).toHaveLength(1);
    const body = server.completions[0]!.json as Record<string, unknown>;
    expect(body).toMatchObject({ model: "test-model", temperature: 0.7, seed: 3, stream: true });
    expect(body.messages).toEqual([
      { role: "system", content: "You are an expert roleplay writer." },
      {
        role: "user",
        content:
          "Cy: A pilot who trusts Ann.\nAnn: The user.\n\nUse the following background information as lore.\n\n\n\nChat Log:\n" +
          "Ann: Hi Cy\nRespond to the chat as Cy.\n",
      },
    ]);
  });

  it("sets total tokens to 0 and leaves meta.tokens absent when the server reports no usage", async () => {
    server.script({ text: "Hey", usage: null });
    const session = await openChat();
    await session.processMessage("");
    const chat = await stored(session);
    expect(chat.messages).toHaveLength(1);
    expect(chat.totalTokens).toBe(0);
    expect(chat.messages[0]!.meta).not.toHaveProperty("tokens");
  });

  it("fails with the server's message from an error chunk and keeps the text received before it", async () => {
    const delta = (content: string) => ({ id: "c", created: 1, model: "m", choices: [{ index: 0, delta: { content } }] });
    server.script({ chunks: [delta("Part"), delta("ial"), { error: { message: "Upstream overloaded" } }] });
    const session = await openChat();
    await expect(session.processMessage("Go")).rejects.toThrow("Upstream overloaded");
    expect((await lastStored(session))?.content).toBe("Partial");
    expect(session.pendingMessage.value).toBe(false);
  });

  it("reports a failed request with the server's message and keeps no blank reply", async () => {
    server.script({ status: 401, body: { error: { message: "Invalid key" } } });
    const session = await openChat();
    await expect(session.processMessage("Go")).rejects.toThrow("Invalid key");
    expect((await stored(session)).messages.map((m) => m.content)).toEqual(["Go"]);
    expect(session.chat.messages.map((m) => m.content)).toEqual(["Go"]);
  });

  it("fails with the network's own message for a server that cannot be reached, and a failed regeneration shows the former version again", async () => {
    const session = await openChat({ messages: [chatMessage("m1", CY, "Before")] });
    const unreachable = await createLocalPreset(backend, { generationServer: "http://127.0.0.1:1/v1" });
    const offline = await createChatSession(session.chat.id, unreachable);
    sessions.push(offline);
    const failure = /^fetch failed$/;
    await expect(offline.processMessage("Anyone?")).rejects.toThrow(failure);
    await expect(offline.newSwipe("m1")).rejects.toThrow(failure);
    const kept = (await stored(offline)).messages;
    expect(kept.map((m) => [m.content, m.activeIndex, m.alternatives.length])).toEqual([
      ["Before", 0, 0],
      ["Anyone?", 0, 0],
    ]);
  });

  it("keeps a stored instruction for a later regeneration", async () => {
    const session = await openChat();
    await session.processMessage("/reply Be brief.");
    const message = (await lastStored(session))!;
    expect(message.userInstruction).toBe("Be brief.");
    await session.newSwipe(message.id);
    for (const request of server.completions) {
      expect(userPrompt(request).endsWith(
        "Respond to the chat as Cy.\nUse the following instruction as a direction for your response: Be brief.",
      )).toBe(true);
    }
    const swiped = (await lastStored(session))!;
    expect([swiped.activeIndex, swiped.alternatives.length]).toEqual([1, 1]);
  });

  it("fails every reply with the not-found text when the active template was deleted", async () => {
    const session = await openChat();
    useSettingsStore().template = "deletedTemplate";
    await expect(session.processMessage("Hello")).rejects.toThrow("Template not found");
    const chat = await stored(session);
    expect(chat.messages.map((m) => [m.characterId, m.content])).toEqual([
      [USER, "Hello"],
      [CY, ""],
    ]);
    expect(server.completions).toHaveLength(0);
  });

  it("refuses a reply in a chat without an AI character after storing the user's message", async () => {
    const session = await openChat({ characters: [USER] });
    await expect(session.processMessage("Anyone?")).rejects.toThrow("This chat has no character that can reply");
    expect((await stored(session)).messages).toHaveLength(1);
  });
});

describe("respondent pick", () => {
  it("asks for one name among the AI characters in identifier order, without sampling settings", async () => {
    server.script({ choice: "Bob" }, { text: "Fresh bread!" });
    const session = await openChat({ characters: [BOB, USER, CY] });
    await session.processMessage("Who bakes?");

    const [pick, reply] = server.completions;
    const body = pick!.json as Record<string, any>;
    expect(body.response_format.json_schema.schema.properties.result.enum).toEqual(["Cy", "Bob"]);
    expect(body.response_format.json_schema.description).toBe(
      "Select which character should speak next in the roleplay chat based on context and recent turns.",
    );
    for (const key of ["temperature", "seed", "top_p", "max_tokens"]) expect(body).not.toHaveProperty(key);
    expect(userPrompt(pick!).endsWith(
      "Ann: Who bakes?\nBased on the chat history and context, pick which character should respond next in the chat.\n" +
        "The options are: Cy, Bob.",
    )).toBe(true);
    expect(userPrompt(reply!).endsWith("Respond to the chat as Bob.\n")).toBe(true);
    expect((await lastStored(session))?.characterId).toBe(BOB);
    expect(host.logRecords.some((record) => /Picked respondent: Bob \(took [\d.]+ seconds\)/.test(record.message))).toBe(true);
  });

  it.each([
    { name: "an answer that is not JSON", reply: { text: "Bob, I think" } },
    { name: "a name that is no candidate", reply: { choice: "Ann" } },
    { name: "a failed request", reply: { status: 400, body: { error: { message: "bad" } } } },
  ])("falls back to the first candidate on $name", async ({ reply }) => {
    server.script(reply, { text: "Flying." });
    const session = await openChat({ characters: [BOB, USER, CY] });
    await session.processMessage("Anyone?");
    expect((await lastStored(session))?.characterId).toBe(CY);
    expect(host.logRecords.some((record) => record.level === 5 && record.message.includes("Error picking respondent:"))).toBe(true);
  });
});

describe("one reply at a time, and stop", () => {
  it("refuses a second message at once, before any flag is set, and stores nothing for it", async () => {
    server.script({ text: "Long answer", hang: true });
    const session = await openChat();
    const first = session.processMessage("One");
    await expect(session.processMessage("Two")).rejects.toThrow("Message already in progress");
    const message = (await until(async () => (await lastStored(session))?.content === "Long answer"), session.chat.messages[1]!);
    await expect(session.newSwipe(message.id)).rejects.toThrow("Message already in progress");
    await expect(session.editMessage(message.id, "x")).rejects.toThrow("Message already in progress");
    session.stopGeneration();
    await first;
    expect((await stored(session)).messages.map((m) => m.content)).toEqual(["One", "Long answer"]);
    expect(session.pendingMessage.value).toBe(false);
  });

  it("stops a streaming reply quietly, keeps the partial text, and the next reply streams normally", async () => {
    server.script({ text: ["Half ", "an answer"], hang: true }, { text: "Whole." });
    const session = await openChat();
    const running = session.processMessage("Start");
    await until(async () => (await lastStored(session))?.content === "Half an answer");
    session.stopGeneration();
    await expect(running).resolves.toBeUndefined();
    await session.processMessage("Again");
    expect((await stored(session)).messages.map((m) => m.content)).toEqual(["Start", "Half an answer", "Again", "Whole."]);
  });

  it("a stop during the pick ends the operation and adds no empty reply", async () => {
    server.script({ chunks: [], hang: true });
    const session = await openChat({ characters: [BOB, USER, CY] });
    const running = session.processMessage("Who?");
    await until(() => session.pendingPick.value && server.completions.length === 1);
    session.stopGeneration();
    await expect(running).resolves.toBeUndefined();
    expect(session.pendingPick.value).toBe(false);
    expect((await stored(session)).messages.map((m) => m.content)).toEqual(["Who?"]);
    expect(server.completions).toHaveLength(1);
  });

  it("a stop while the key is still being read ends the reply at once, and no request goes out", async () => {
    let answer = () => {};
    keyReads.held = new Promise<void>((resolve) => (answer = resolve));
    try {
      const session = await openChat();
      const running = session.processMessage("Hello?");
      await until(() => session.pendingMessage.value);
      session.stopGeneration();
      await until(() => !session.pendingMessage.value, 40);
      await expect(running).resolves.toBeUndefined();
      expect(server.completions).toHaveLength(0);
      // The key's late answer is dropped: the next reply is the only request.
      answer();
      await session.processMessage("Again");
      expect(server.completions).toHaveLength(1);
      expect((await stored(session)).messages.map((m) => m.content)).toEqual(["Hello?", "", "Again", "Hello there."]);
    } finally {
      answer();
      keyReads.held = undefined;
    }
  });

  it("a stop while the user's message is being saved stops the reply before any request", async () => {
    const session = await openChat();
    executeDelays.push(40);
    const running = session.processMessage("Quick stop");
    session.stopGeneration();
    await running;
    expect(server.completions).toHaveLength(0);
    expect((await stored(session)).messages.map((m) => m.content)).toEqual(["Quick stop"]);
  });
});

describe("saving", () => {
  it("never lets an older state land after a newer one, even when the wire reorders statements", async () => {
    const session = await openChat();
    await session.processMessage("/send Draft");
    const messageId = session.chat.messages[0]!.id;
    // The first statement is held back, so it would land after the second were both in flight.
    executeDelays.push(50, 0);
    await Promise.all([session.editMessage(messageId, "older"), session.editMessage(messageId, "newer")]);
    executeDelays.length = 0;
    expect((await stored(session)).messages.map((m) => m.content)).toEqual(["newer"]);
  });

  it("a closed session finishes its pending saves, refuses later ones, and a new session sees them", async () => {
    const session = await openChat();
    executeDelays.push(30);
    const sending = session.processMessage("/send Last words");
    const closing = session.dispose();
    await sending;
    await expect(session.editMessage(session.chat.messages[0]!.id, "changed")).rejects.toThrow(SESSION_CLOSED);
    const reopened = await createChatSession(session.chat.id, presetId);
    sessions.push(reopened);
    await closing;
    expect(reopened.chat.messages.map((m) => m.content)).toEqual(["Last words"]);
  });

  it("forgets the chat once its last session has closed, even one that failed to open", async () => {
    const { trackedChatCount } = await import("./session-registry");
    const before = trackedChatCount();
    const session = await openChat();
    await expect(createChatSession(session.chat.id, "missing-preset")).rejects.toThrow("Generation preset not found");
    const reopened = await createChatSession(session.chat.id, presetId);
    expect(trackedChatCount()).toBe(before + 1);
    await session.dispose();
    await reopened.dispose();
    expect(trackedChatCount()).toBe(before);
  });
});
