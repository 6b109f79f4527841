import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelServer, RecordedRequest } from "../../tests/servers/model-server.mjs";
import type { InstructMessage, MessageMeta, NewInstructChat } from "../data/schema";
import { clearTables, createLocalPreset, instructMessage as message, until, useChatBackend, type DataModule } from "../test-support/chat-backend";
import { standinBridge, type SqlHostStandin } from "../test-support/sql-host-standin";
import { SESSION_CLOSED } from "../conversation/save-queue";
import { generationFailure } from "../conversation/reply-stream";
import type { InstructChatSession } from "./instruct-session";

vi.mock("../bridge", () => ({ invoke: (command: string, args?: unknown) => standinBridge.invoke(command, args) }));
// The platform credential store is a host service; no preset here has a key.
vi.mock("../credentials", () => ({
  getCredential: async () => null,
  setCredential: async () => undefined,
  deleteCredential: async () => undefined,
}));

const backend = useChatBackend();
let data: DataModule;
type SessionModule = typeof import("./instruct-session");
let createInstructChatSession: SessionModule["createInstructChatSession"];
let instructHistory: SessionModule["instructHistory"];
let host: SqlHostStandin;
let server: ModelServer;
let presetId: string;

beforeAll(async () => {
  ({ data, host, server } = backend);
  // The session's modules reach the database when loaded, so they come after the stand-in.
  ({ createInstructChatSession, instructHistory } = await import("./instruct-session"));
});

const makePreset = (extra: Record<string, unknown> = {}): Promise<string> => createLocalPreset(backend, { temperature: 0.4, ...extra });

beforeEach(async () => {
  server.requests.length = 0;
  clearTables(host, ["instruct_chats", "generation_presets"]);
  presetId = await makePreset();
});

const sessions: InstructChatSession[] = [];
afterEach(async () => {
  await Promise.all(sessions.splice(0).map((session) => session.dispose()));
});


async function openChat(chat: Partial<NewInstructChat> = {}, preset = presetId): Promise<InstructChatSession> {
  const chatId = await data.instructChatRepository.create({ name: "Test", createDate: 1, messages: [], systemPrompt: "Be helpful.", ...chat });
  const session = await createInstructChatSession(chatId, preset);
  sessions.push(session);
  return session;
}

const stored = (session: InstructChatSession) => data.instructChatRepository.get(session.chat.id);
const storedContents = async (session: InstructChatSession) => (await stored(session)).messages.map((m) => m.content);
const sentMessages = (request: RecordedRequest) => (request.json as { messages: unknown[] }).messages;

describe("creating a session", () => {
  it.each([
    { missing: "chat", error: "Instruct chat not found" },
    { missing: "preset", error: "Generation preset not found" },
  ])("fails when the $missing does not exist", async ({ missing, error }) => {
    const chatId = await data.instructChatRepository.create({ name: "x", createDate: 1, messages: [] });
    await expect(
      createInstructChatSession(missing === "chat" ? "missing-chat" : chatId, missing === "preset" ? "missing-preset" : presetId),
    ).rejects.toThrow(error);
  });
});

describe("sending", () => {
  it("stores the trimmed text, streams the answer as it comes, and sends one user message after the system prompt", async () => {
    server.script({ reasoning: [" Let me ", "think. "], text: ["Cy: Hel", "lo ", "there  "] });
    const session = await openChat();
    const before = Date.now();
    await session.processMessage("  Hi there \n");

    const chat = await stored(session);
    expect(chat.messages.map((m) => [m.role, m.content, m.reasoning])).toEqual([
      ["user", "Hi there", ""],
      ["assistant", "Cy: Hello there", "Let me think."],
    ]);
    expect(chat.messages[0]).not.toHaveProperty("meta");
    const meta = chat.messages[1]!.meta!;
    expect(Object.keys(meta).sort()).toEqual(["createdAt", "model", "reasoningTimeTaken", "timeTaken"]);
    expect(meta.model).toBe("test-model");
    expect(meta.createdAt).toBeGreaterThanOrEqual(before);
    expect(meta.timeTaken).toBeGreaterThanOrEqual(meta.reasoningTimeTaken!);
    expect(chat.totalTokens).toBe(18);
    expect(session.pendingMessage.value).toBe(false);

    expect(server.completions).toHaveLength(1);
    const body = server.completions[0]!.json as Record<string, unknown>;
    expect(body).toMatchObject({ model: "test-model", temperature: 0.4, stream: true });
    expect(body).not.toHaveProperty("seed");
    expect(sentMessages(server.completions[0]!)).toEqual([
      { role: "system", content: "Be helpful." },
      { role: "user", content: "Hi there" },
    ]);
  });

  it("refuses blanks and stores nothing", async () => {
    const session = await openChat();
    await expect(session.processMessage(" \n\t ")).rejects.toThrow("Cannot send an empty message");
    expect((await stored(session)).messages).toEqual([]);
    expect(server.completions).toHaveLength(0);
    expect(session.pendingMessage.value).toBe(false);
  });

  it("sets total tokens to 0 when the server reports no usage", async () => {
    server.script({ text: "Hey", usage: null });
    const session = await openChat({ totalTokens: 40 });
    await session.processMessage("Hi");
    expect((await stored(session)).totalTokens).toBe(0);
  });

  it("sends the system prompt exactly as stored", async () => {
    const session = await openChat();
    await session.updateSystemPrompt("  Answer in French.\n");
    expect((await stored(session)).systemPrompt).toBe("  Answer in French.\n");
    await session.processMessage("Hi");
    expect(sentMessages(server.completions[0]!)[0]).toEqual({ role: "system", content: "  Answer in French.\n" });
  });

  it.each([
    {
      name: "a refused request",
      reply: { status: 401, body: { error: { message: "Invalid key" } } },
      error: "Invalid key",
      kept: [],
    },
    {
      name: "a server that cannot be reached",
      reply: undefined,
      error: /^fetch failed$/,
      kept: [],
    },
    {
      name: "an error chunk in the stream",
      reply: {
        chunks: [
          { id: "c", created: 1, model: "m", choices: [{ index: 0, delta: { content: "Part" } }] },
          { error: { message: "Upstream overloaded" } },
        ],
      },
      error: "Upstream overloaded",
      kept: ["Part"],
    },
  ])("fails on $name with the server's message and keeps the text received before it, but no blank answer", async ({ reply, error, kept }) => {
    const session = reply === undefined ? await openChat({}, await makePreset({ generationServer: "http://127.0.0.1:1/v1" })) : await openChat();
    if (reply !== undefined) server.script(reply);
    await expect(session.processMessage("Go")).rejects.toThrow(error);
    expect(await storedContents(session)).toEqual(["Go", ...kept]);
    expect(session.pendingMessage.value).toBe(false);
  });

  it.each([
    { name: "an error object", error: new TypeError("Network down"), message: "Network down", same: true },
    { name: "a text", error: "Model unloaded", message: "Model unloaded", same: false },
    { name: "an object that is no error", error: { message: "looks like one" }, message: "Generation failed", same: false },
    { name: "nothing", error: undefined, message: "Generation failed", same: false },
  ])("an error part carrying $name fails with $message", ({ error, message: text, same }) => {
    const failure = generationFailure(error);
    expect(failure).toBeInstanceOf(Error);
    expect(failure.message).toBe(text);
    expect(failure === error).toBe(same);
  });

  it.each([
    { name: "provider options that are not JSON", preset: { providerOptions: "{" }, error: /JSON/ },
    { name: "a maximum token count below 1", preset: { maxTokens: 0 }, error: "maxOutputTokens must be >= 1" },
  ])("fails before any request with $name and leaves the empty answer", async ({ preset, error }) => {
    const session = await openChat({}, await makePreset(preset));
    await expect(session.processMessage("Hi")).rejects.toThrow(error);
    expect(server.completions).toHaveLength(0);
    const chat = await stored(session);
    expect(chat.messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "Hi"],
      ["assistant", ""],
    ]);
    expect(session.pendingMessage.value).toBe(false);
  });
});

describe("storing while streaming", () => {
  const PART = 64 * 1024;
  const PARTS = 160;
  // Each part is marked with its number, so that the stored text tells a part left out.
  const part = (index: number) => `[${index}]`.padEnd(PART, String.fromCharCode(97 + (index % 26)));
  const storedReply = (session: InstructChatSession) =>
    (host.connection().prepare("SELECT json_extract(messages, '$[1].content') AS content FROM instruct_chats WHERE id = ?").get(session.chat.id) as {
      content: string | null;
    }).content;
  // Cheap to ask again and again: the text itself is compared once its length is right.
  const storedLength = (session: InstructChatSession) =>
    (host.connection().prepare("SELECT length(json_extract(messages, '$[1].content')) AS length FROM instruct_chats WHERE id = ?").get(session.chat.id) as {
      length: number | null;
    }).length;

  it("stores a 10 MB reply in full while it streams in 64 KB parts, each batch within moments of its arrival", async () => {
    const parts = Array.from({ length: PARTS }, (_, index) => part(index));
    // The first chunk opens the reply; the text parts follow as they are let go.
    server.script({ text: parts, hold: 1 });
    const session = await openChat();
    const running = session.processMessage("Write a lot");
    await until(() => server.completions.length === 1);
    for (let sent = 0; sent < PARTS; ) {
      const batch = Math.min(20, PARTS - sent);
      server.release(batch);
      sent += batch;
      const expected = parts.slice(0, sent).join("");
      await until(() => storedLength(session) === expected.length, 2000);
      expect(storedReply(session)).toBe(expected);
      expect(session.pendingMessage.value).toBe(true);
    }
    server.release();
    await running;
    expect(storedReply(session)).toBe(parts.join(""));
    expect((await stored(session)).totalTokens).toBe(18);
  }, 60_000);
});

describe("history", () => {
  it("never holds the target itself, even with text", () => {
    const target = message("a1", "assistant", "Being rewritten");
    expect(instructHistory([message("u1", "user", "Q"), target], target)).toEqual([{ role: "user", content: "Q" }]);
  });

  it("leaves out the message being generated and every empty one, later messages included", async () => {
    const session = await openChat({
      messages: [
        message("u1", "user", "First", { reasoning: "not sent", meta: { model: "x" } }),
        message("a1", "assistant", "Answer", { alternatives: [{ content: "older", reasoning: "" }], activeIndex: 1 }),
        message("u2", "user", ""),
        message("u3", "user", "Later"),
        message("a2", "assistant", "Last"),
      ],
    });
    await session.newSwipe("a1");
    expect(sentMessages(server.completions[0]!)).toEqual([
      { role: "system", content: "Be helpful." },
      { role: "user", content: "First" },
      { role: "user", content: "Later" },
      { role: "assistant", content: "Last" },
    ]);
  });

  it("regenerating the last answer keeps the former one as alternative 0 and sends only the question", async () => {
    server.script({ text: "B" }, { text: "B2" });
    const session = await openChat();
    await session.processMessage("A");
    const answer = session.chat.messages[1]!;
    await session.newSwipe(answer.id);
    expect(sentMessages(server.completions[1]!)).toEqual([
      { role: "system", content: "Be helpful." },
      { role: "user", content: "A" },
    ]);
    const regenerated = (await stored(session)).messages[1]!;
    expect([regenerated.content, regenerated.activeIndex, regenerated.alternatives.map((a) => a.content)]).toEqual(["B2", 1, ["B"]]);
    expect(regenerated.alternatives[0]!.meta?.model).toBe("test-model");
  });

  it("regenerating the only message left fails the empty-messages check and keeps the former version", async () => {
    server.script({ text: "B" });
    const session = await openChat();
    await session.processMessage("A");
    const [question, answer] = session.chat.messages;
    await session.deleteMessage(question!.id);
    await expect(session.newSwipe(answer!.id)).rejects.toThrow("messages must not be empty");
    const kept = (await stored(session)).messages;
    // The empty new version does not stay: the former one is shown again.
    expect(kept.map((m) => [m.content, m.activeIndex, m.alternatives.map((a) => a.content)])).toEqual([["B", 0, []]]);
    expect(server.completions).toHaveLength(1);
  });
});

describe("swipes", () => {
  // Versions a, b, c with one of them shown; a version's meta travels with it.
  const versionMeta = (name: string): MessageMeta => ({ model: `model-${name}` });
  function withVersions(shown: number, names = ["a", "b", "c"]): InstructMessage {
    const versions = names.map((name) => ({ content: name, reasoning: `r-${name}`, meta: versionMeta(name) }));
    const { content, reasoning, meta } = versions[shown]!;
    return { ...message("m1", "assistant", content, { reasoning, meta }), activeIndex: shown, alternatives: versions.filter((_, i) => i !== shown) };
  }
  const allVersions = (m: InstructMessage) => {
    const list = m.alternatives.map((a) => a.content);
    list.splice(m.activeIndex, 0, m.content);
    return list;
  };

  it.each([
    { op: "swipeLeft", shown: 2, versions: ["a", "b", "c"], active: 1 },
    { op: "swipeLeft", shown: 1, versions: ["a", "b", "c"], active: 0 },
    { op: "swipeLeft", shown: 0, versions: ["a", "b", "c"], active: 0 },
    { op: "swipeRight", shown: 0, versions: ["a", "b", "c"], active: 1 },
    { op: "swipeRight", shown: 2, versions: ["a", "b", "c"], active: 2 },
    { op: "deleteSwipe", shown: 2, versions: ["a", "b"], active: 1 },
    { op: "deleteSwipe", shown: 1, versions: ["a", "c"], active: 0 },
    { op: "deleteSwipe", shown: 0, versions: ["b", "c"], active: 0 },
    { op: "newSwipe", shown: 0, versions: ["a", "b", "c", "Hello there."], active: 3 },
  ] as const)("$op with version $shown of three shown leaves $versions showing $active", async ({ op, shown, versions, active }) => {
    const session = await openChat({ messages: [message("u1", "user", "Q"), withVersions(shown)] });
    await session[op]("m1");
    for (const m of [session.chat.messages[1]!, (await stored(session)).messages[1]!]) {
      expect(allVersions(m)).toEqual(versions);
      expect(m.activeIndex).toBe(active);
      expect(m.reasoning).toBe(m.content === "Hello there." ? "" : `r-${m.content}`);
      expect(m.meta?.model).toBe(m.content === "Hello there." ? "test-model" : `model-${m.content}`);
      for (const alternative of m.alternatives) expect(alternative.meta).toEqual(versionMeta(alternative.content));
    }
  });

  it.each([5, -1, 0.5])("a chat stored showing version %s of a, b opens on b, steps back to a and saves what follows", async (activeIndex) => {
    const chatId = await data.instructChatRepository.create({ name: "Old", createDate: 1, messages: [] });
    const messages = [message("u1", "user", "Q"), { ...withVersions(1, ["a", "b"]), activeIndex }];
    host.connection().prepare("UPDATE instruct_chats SET messages = ? WHERE id = ?").run(JSON.stringify(messages), chatId);
    const session = await createInstructChatSession(chatId, presetId);
    sessions.push(session);
    expect(session.chat.messages[1]).toMatchObject({ content: "b", activeIndex: 1 });

    await session.swipeLeft("m1");
    expect(allVersions(session.chat.messages[1]!)).toEqual(["a", "b"]);
    expect(session.chat.messages[1]).toMatchObject({ content: "a", activeIndex: 0 });
    await session.processMessage("Next");
    const saved = await stored(session);
    expect(saved.messages.map((m) => m.content)).toEqual(["Q", "a", "Next", "Hello there."]);
    expect(allVersions(saved.messages[1]!)).toEqual(["a", "b"]);
  });

  it("does not save when a swipe has nothing to do", async () => {
    const session = await openChat({ messages: [withVersions(0)] });
    const before = (await stored(session)).lastUpdate;
    await new Promise((resolve) => setTimeout(resolve, 5));
    await session.swipeLeft("m1");
    await session.swipeRight("missing-message");
    expect((await stored(session)).lastUpdate).toBe(before);
  });

  it("a version without meta shows without meta", async () => {
    const session = await openChat({ messages: [message("m1", "assistant", "new", { activeIndex: 1, alternatives: [{ content: "old", reasoning: "" }], meta: { model: "x" } })] });
    await session.swipeLeft("m1");
    expect(session.chat.messages[0]).not.toHaveProperty("meta");
    expect((await stored(session)).messages[0]!.alternatives[0]!.meta).toEqual({ model: "x" });
  });
});

describe("edits and deletes", () => {
  it("stores an edit as typed, keeping reasoning and meta, and deletes a message with its swipes", async () => {
    const session = await openChat({
      messages: [message("m1", "assistant", "Old", { reasoning: "why", meta: { model: "x" } }), message("m2", "assistant", "B", { activeIndex: 1, alternatives: [{ content: "A", reasoning: "" }] })],
    });
    await session.editMessage("m1", "  spaced  ");
    await session.deleteMessage("m2");
    const chat = await stored(session);
    expect(chat.messages).toEqual([message("m1", "assistant", "  spaced  ", { reasoning: "why", meta: { model: "x" } })]);
  });

  it.each([
    { op: "newSwipe", call: (s: InstructChatSession) => s.newSwipe("nope-0001"), error: "Message not found" },
    { op: "deleteSwipe", call: (s: InstructChatSession) => s.deleteSwipe("nope-0001"), error: "Message not found" },
    { op: "editMessage", call: (s: InstructChatSession) => s.editMessage("nope-0001", "x"), error: "Message not found" },
    { op: "deleteMessage", call: (s: InstructChatSession) => s.deleteMessage("nope-0001"), error: "Message not found" },
    { op: "deleteSwipe of a single version", call: (s: InstructChatSession) => s.deleteSwipe("m1"), error: "Cannot delete the only swipe" },
  ])("$op fails with $error", async ({ call, error }) => {
    const session = await openChat({ messages: [message("m1", "assistant", "Only")] });
    await expect(call(session)).rejects.toThrow(error);
    expect(session.pendingMessage.value).toBe(false);
    expect(await storedContents(session)).toEqual(["Only"]);
  });
});

describe("one generation at a time, and stop", () => {
  it("holds the lock from the first moment: a second send is refused before anything is stored for it", async () => {
    const session = await openChat();
    const first = session.processMessage("One");
    expect(session.pendingMessage.value).toBe(true);
    await expect(session.processMessage("Two")).rejects.toThrow("Message already in progress");
    await first;
    expect(await storedContents(session)).toEqual(["One", "Hello there."]);
    expect(server.completions).toHaveLength(1);
  });

  it("refuses regenerating, swiping and editing the message being written, but not other work", async () => {
    server.script({ text: "Streaming", hang: true });
    const session = await openChat({ messages: [message("m0", "assistant", "Earlier")] });
    const running = session.processMessage("Go");
    await until(() => session.chat.messages[2]?.content === "Streaming");
    const answer = session.chat.messages[2]!;
    answer.alternatives.push({ content: "other", reasoning: "" });
    for (const call of [
      () => session.newSwipe("m0"),
      () => session.swipeRight(answer.id),
      () => session.deleteSwipe(answer.id),
      () => session.editMessage(answer.id, "mine"),
      () => session.processMessage("More"),
    ]) {
      await expect(call()).rejects.toThrow("Message already in progress");
    }
    await session.editMessage("m0", "Edited meanwhile");
    session.stopGeneration();
    await running;
    expect(await storedContents(session)).toEqual(["Edited meanwhile", "Go", "Streaming"]);
  });

  it("stops at once: the partial text stays with the time of its last part, and the next send streams normally", async () => {
    server.script({ text: ["Half ", "an answer"], hang: true }, { text: "Whole." });
    const session = await openChat();
    const running = session.processMessage("Start");
    await until(async () => (await stored(session)).messages[1]?.content === "Half an answer");
    const timeTaken = session.chat.messages[1]!.meta!.timeTaken;
    session.stopGeneration();
    expect(session.pendingMessage.value).toBe(false);
    // Sent before the stopped stream has delivered its end.
    const next = session.processMessage("Again");
    await expect(running).resolves.toBeUndefined();
    await next;
    const chat = await stored(session);
    expect(chat.messages.map((m) => m.content)).toEqual(["Start", "Half an answer", "Again", "Whole."]);
    expect(chat.messages[1]!.meta!.timeTaken).toBe(timeTaken);
    expect(timeTaken).toBeGreaterThan(0);
  });

  it("an older stopped generation ending never clears a newer one's flag or lock", async () => {
    server.script({ text: "one", hang: true }, { text: "two", hang: true });
    const session = await openChat();
    const first = session.processMessage("First");
    await until(() => session.chat.messages[1]?.content === "one");
    session.stopGeneration();
    const second = session.processMessage("Second");
    await first;
    await until(() => session.chat.messages[3]?.content === "two");
    expect(session.pendingMessage.value).toBe(true);
    await expect(session.processMessage("Third")).rejects.toThrow("Message already in progress");
    session.stopGeneration();
    await second;
    expect(await storedContents(session)).toEqual(["First", "one", "Second", "two"]);
  });

  it("a stop while the question is being saved ends the send before any request", async () => {
    const session = await openChat();
    const running = session.processMessage("Quick stop");
    session.stopGeneration();
    await running;
    expect(server.completions).toHaveLength(0);
    expect(await storedContents(session)).toEqual(["Quick stop"]);
  });

  it("a stopped message can be swiped and edited at once, and the stopped stream writes nothing more into it", async () => {
    server.script({ text: "Partial", hang: true });
    const session = await openChat({ messages: [message("u1", "user", "Q"), message("a1", "assistant", "Old")] });
    const running = session.newSwipe("a1");
    await until(() => session.chat.messages[1]!.content === "Partial");
    session.stopGeneration();
    await session.swipeLeft("a1");
    await session.editMessage("a1", "Old, edited");
    await running;
    const answer = (await stored(session)).messages[1]!;
    expect([answer.content, answer.activeIndex, answer.alternatives.map((a) => a.content)]).toEqual(["Old, edited", 0, ["Partial"]]);
  });

  it("a closed session stops its generation, finishes its saves and refuses later ones", async () => {
    server.script({ text: "Cut", hang: true });
    const session = await openChat();
    const running = session.processMessage("Bye");
    await until(() => session.chat.messages[1]?.content === "Cut");
    await session.dispose();
    await running;
    await expect(session.editMessage(session.chat.messages[0]!.id, "late")).rejects.toThrow(SESSION_CLOSED);
    const reopened = await createInstructChatSession(session.chat.id, presetId);
    sessions.push(reopened);
    expect(reopened.chat.messages.map((m) => m.content)).toEqual(["Bye", "Cut"]);
  });
});
