// Swipes, edits and slash commands of the chat session, run on the real data layer and the
// model-server double.
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelServer } from "../../tests/servers/model-server.mjs";
import type { ChatMessage, MessageAlternative } from "../data/schema";
import { clearTables, createLocalPreset, until, useChatBackend, type DataModule } from "../test-support/chat-backend";
import type { SqlHostStandin } from "../test-support/sql-host-standin";
import type { ChatSession } from "./chat-session";
import { swipeCounter } from "../conversation/message-info";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);
vi.mock("../credentials", () => ({ getCredential: async () => null }));

const backend = useChatBackend();
let data: DataModule;
let createChatSession: typeof import("./chat-session").createChatSession;
let host: SqlHostStandin;
let server: ModelServer;
let presetId: string;

const ANN = "Auser0001";
const CY = "0cy000001";
const BOB = "bbob00001";
const AL = "0al000001";
const ALICE = "1alice001";

beforeAll(async () => {
  ({ data, host, server } = backend);
  ({ createChatSession } = await import("./chat-session"));
});

beforeEach(async () => {
  setActivePinia(createPinia());
  server.requests.length = 0;
  clearTables(host, ["chats", "characters", "generation_presets"]);
  for (const [id, name] of [
    [ANN, "Ann"],
    [CY, "Cy"],
    [BOB, "Bob"],
    [AL, "Al"],
    [ALICE, "Alice"],
  ] as const) {
    await data.characterRepository.create({ id, name, definition: "Someone.", tagline: "", greetings: [] });
  }
  presetId = await createLocalPreset(backend);
});

const sessions: ChatSession[] = [];
afterEach(async () => {
  await Promise.all(sessions.splice(0).map((session) => session.dispose()));
});

async function openChat(characters: string[], messages: ChatMessage[] = []): Promise<ChatSession> {
  const chatId = await data.chatRepository.create({
    name: "Test",
    userCharacter: ANN,
    characters,
    lore: [],
    createDate: 1,
    messages,
    lastUpdate: 1,
  });
  const session = await createChatSession(chatId, presetId);
  sessions.push(session);
  return session;
}

const storedChat = (session: ChatSession) => data.chatRepository.get(session.chat.id);

const version = (text: string): MessageAlternative => ({ content: text, reasoning: `why ${text}`, meta: { model: text } });

/** A message holding `texts` as its versions with the one at `shown` on display. */
function messageWith(texts: string[], shown: number): ChatMessage {
  const versions = texts.map(version);
  const current = versions[shown]!;
  return {
    id: "message-1",
    characterId: CY,
    content: current.content,
    reasoning: current.reasoning,
    meta: current.meta!,
    activeIndex: shown,
    alternatives: versions.filter((_, index) => index !== shown),
  };
}

/** Every version in order, and which is shown. */
function versionsOf(message: ChatMessage): { texts: string[]; shown: string; metaMatches: boolean } {
  const texts = message.alternatives.map((alternative) => alternative.content);
  texts.splice(message.activeIndex, 0, message.content);
  return { texts, shown: message.content, metaMatches: message.meta?.model === message.content && message.reasoning === `why ${message.content}` };
}

describe("swipes", () => {
  const cases = [
    { texts: ["a"], shown: 0 },
    { texts: ["a", "b", "c"], shown: 0 },
    { texts: ["a", "b", "c"], shown: 1 },
    { texts: ["a", "b", "c"], shown: 2 },
  ];

  it.each(cases)("stepping left and right over $texts from position $shown", async ({ texts, shown }) => {
    const session = await openChat([ANN, CY], [messageWith(texts, shown)]);
    const message = session.chat.messages[0]!;
    expect(swipeCounter(message.activeIndex, message.alternatives.length)).toBe(`${shown + 1} / ${texts.length}`);
    const before = (await storedChat(session)).lastUpdate;

    await session.swipeLeft(message.id);
    const left = Math.max(shown - 1, 0);
    expect(versionsOf(message)).toEqual({ texts, shown: texts[left], metaMatches: true });
    expect(message.activeIndex).toBe(left);

    await session.swipeRight(message.id);
    await session.swipeRight(message.id);
    const right = Math.min(left + 2, texts.length - 1);
    expect(versionsOf(message)).toEqual({ texts, shown: texts[right], metaMatches: true });
    expect(versionsOf((await storedChat(session)).messages[0]!)).toEqual({ texts, shown: texts[right], metaMatches: true });
    if (texts.length === 1) expect((await storedChat(session)).lastUpdate).toBe(before);
  });

  it.each([
    { texts: ["a", "b", "c"], shown: 2, after: ["a", "b"], showing: "b" },
    { texts: ["a", "b", "c"], shown: 1, after: ["a", "c"], showing: "a" },
    { texts: ["a", "b", "c"], shown: 0, after: ["b", "c"], showing: "b" },
  ])("deleting the shown swipe $shown of $texts", async ({ texts, shown, after, showing }) => {
    const session = await openChat([ANN, CY], [messageWith(texts, shown)]);
    await session.deleteSwipe("message-1");
    const stored = (await storedChat(session)).messages[0]!;
    expect(versionsOf(stored)).toEqual({ texts: after, shown: showing, metaMatches: true });
  });

  it("refuses to delete the only version, and names a missing message", async () => {
    const session = await openChat([ANN, CY], [messageWith(["a"], 0)]);
    await expect(session.deleteSwipe("message-1")).rejects.toThrow("Cannot delete the only swipe");
    for (const operation of [session.deleteSwipe, session.editMessage, session.deleteMessage, session.newSwipe]) {
      await expect(operation("nope", "x")).rejects.toThrow("Message not found");
    }
    await expect(session.swipeLeft("nope")).resolves.toBeUndefined();
  });

  it.each([
    { texts: ["a"], shown: 0, versions: ["a", "Fresh take."] },
    { texts: ["a", "b", "c"], shown: 0, versions: ["a", "b", "c", "Fresh take."] },
  ])("regenerating $texts adds a last version and shows it", async ({ texts, shown, versions }) => {
    server.script({ text: "Fresh take." });
    const session = await openChat([ANN, CY], [messageWith(texts, shown)]);
    await session.newSwipe("message-1", "be bold");
    const stored = (await storedChat(session)).messages[0]!;
    expect(versionsOf(stored).texts).toEqual(versions);
    expect(stored.activeIndex).toBe(versions.length - 1);
    expect(stored.userInstruction).toBe("be bold");
    expect(stored.alternatives.map((alternative) => alternative.meta?.model)).toEqual(texts);
    // The instruction belongs to the message, not to a version.
    await session.swipeLeft("message-1");
    expect(session.chat.messages[0]!.userInstruction).toBe("be bold");
  });

  it.each([5, -1, 0.5])("a chat stored showing version %s of a, b opens on b, steps back to a and saves what follows", async (activeIndex) => {
    const stored = { ...messageWith(["a", "b"], 1), activeIndex };
    const chatId = await data.chatRepository.create({ name: "Old", userCharacter: ANN, characters: [ANN, CY], lore: [], createDate: 1, messages: [] });
    host.connection().prepare("UPDATE chats SET messages = ? WHERE id = ?").run(JSON.stringify([stored]), chatId);
    const session = await createChatSession(chatId, presetId);
    sessions.push(session);
    const message = session.chat.messages[0]!;
    expect(swipeCounter(message.activeIndex, message.alternatives.length)).toBe("2 / 2");

    await session.swipeLeft(message.id);
    expect(versionsOf(message)).toEqual({ texts: ["a", "b"], shown: "a", metaMatches: true });
    server.script({ text: "Later." });
    await session.processMessage("Next");
    const saved = await storedChat(session);
    expect(saved.messages.map((m) => m.content)).toEqual(["a", "Next", "Later."]);
    expect(versionsOf(saved.messages[0]!)).toEqual({ texts: ["a", "b"], shown: "a", metaMatches: true });
  });

  it("edits keep the text as typed, delete removes the message", async () => {
    const session = await openChat([ANN, CY], [messageWith(["a", "b"], 1)]);
    await session.editMessage("message-1", "   ");
    let stored = (await storedChat(session)).messages[0]!;
    expect(stored.content).toBe("   ");
    expect(stored.alternatives).toEqual([version("a")]);
    await session.deleteMessage("message-1");
    stored = (await storedChat(session)).messages[0]!;
    expect(stored).toBeUndefined();
  });

  it("refuses changes to the message being written, and a regenerate during a pick", async () => {
    server.script({ text: "Streaming", hang: true });
    const session = await openChat([ANN, CY], [messageWith(["a", "b"], 1)]);
    const running = session.newSwipe("message-1");
    await until(() => session.chat.messages[0]!.content === "Streaming");
    for (const operation of [session.swipeLeft, session.deleteSwipe, session.editMessage, session.deleteMessage, session.newSwipe]) {
      await expect(operation("message-1", "x")).rejects.toThrow("Message already in progress");
    }
    session.stopGeneration();
    await running;
    expect(versionsOf((await storedChat(session)).messages[0]!).texts).toEqual(["a", "b", "Streaming"]);

    server.script({ chunks: [], hang: true });
    const two = await openChat([ANN, CY, BOB], [messageWith(["x"], 0)]);
    const picking = two.processMessage("Who speaks?");
    // Stopped only once the pick's request is out, so that its hanging reply is not left for the next test.
    await until(() => two.pendingPick.value && server.completions.length === 2);
    await expect(two.newSwipe("message-1")).rejects.toThrow("Message already in progress");
    two.stopGeneration();
    await picking;
    expect((await storedChat(two)).messages[0]!.alternatives).toEqual([]);
  });

  // Right after the call the new version exists but its save, and the request, are still to come.
  it.each([
    { name: "a regenerate", start: (session: ChatSession) => session.newSwipe("message-1") },
    { name: "/regen", start: (session: ChatSession) => session.processMessage("/regen") },
  ])("$name holds the message still from its start, and the old version survives", async ({ start }) => {
    server.script({ text: "NEW REPLY" });
    const session = await openChat([ANN, CY], [messageWith(["old"], 0)]);
    const running = start(session);
    for (const operation of [session.swipeLeft, session.deleteSwipe, session.editMessage, session.deleteMessage]) {
      await expect(operation("message-1", "x")).rejects.toThrow("Message already in progress");
    }
    await running;
    const stored = (await storedChat(session)).messages[0]!;
    expect(stored).toMatchObject({ content: "NEW REPLY", activeIndex: 1, alternatives: [version("old")] });
    expect(stored.meta?.model).not.toBe("old");
    await session.swipeLeft("message-1");
    expect(versionsOf((await storedChat(session)).messages[0]!)).toEqual({ texts: ["old", "NEW REPLY"], shown: "old", metaMatches: true });
  });

  it.each([
    ["/reply", CY],
    ["/reply-as Cy", CY],
    ["/impersonate", ANN],
  ])("%s holds its new message still from the moment it exists", async (command, characterId) => {
    server.script({ text: "Reply." });
    const session = await openChat([ANN, CY]);
    const running = session.processMessage(command);
    const message = session.chat.messages[0]!;
    for (const operation of [session.editMessage, session.deleteMessage]) {
      await expect(operation(message.id, "x")).rejects.toThrow("Message already in progress");
    }
    await running;
    expect((await storedChat(session)).messages).toMatchObject([{ characterId, content: "Reply." }]);
    await session.editMessage(message.id, "Mine.");
    expect((await storedChat(session)).messages[0]!.content).toBe("Mine.");
  });
});

describe("slash commands", () => {
  it.each([
    ["/send", "Cannot send an empty message"],
    ["/note", "Note content cannot be empty"],
    ["/Send hi", "Unknown command: /Send"],
    ["/", "Unknown command: /"],
    ["/send\thi", "Unknown command: /send\thi"],
    ["/send-as cy hello", "Character not found"],
    ["/reply-as Zed go", "Character not found"],
    ["/send-as Cy", "Cannot send an empty message"],
    ["/regen", "No message to regenerate"],
  ])("%j fails with %j and stores nothing", async (text, error) => {
    const session = await openChat([ANN, CY]);
    await expect(session.processMessage(text)).rejects.toThrow(error);
    expect((await storedChat(session)).messages).toEqual([]);
    expect(server.completions).toHaveLength(0);
  });

  it.each([
    ["/send  word", [{ characterId: ANN, content: " word" }]],
    ["/send-as Cy  hello there ", [{ characterId: CY, content: "hello there" }]],
    ["/note The storm  ", [{ characterId: "SYSTEM_NOTE", content: "The storm  " }]],
    ["/send-as Alice waves", [{ characterId: AL, content: "ice waves" }]],
    ["/reply-as Ann", [{ characterId: ANN, content: "Hello there." }]],
    ["/reply-as Cy  lean in ", [{ characterId: CY, content: "Hello there.", userInstruction: "lean in" }]],
    ["/impersonate be brief", [{ characterId: ANN, content: "Hello there.", userInstruction: "be brief" }]],
    ["/reply go on", [{ characterId: CY, content: "Hello there.", userInstruction: "go on" }]],
  ])("%j stores %j", async (text, messages) => {
    const session = await openChat([ANN, CY, AL, ALICE].slice(0, text.includes("Alice") ? 4 : 2));
    await session.processMessage(text);
    expect((await storedChat(session)).messages).toMatchObject(messages);
  });

  it("/reply picks among several characters; /regen makes a new version of the last message, whoever wrote it", async () => {
    server.script({ choice: "Bob" }, { text: "Bob speaks." }, { text: "Ann again." });
    const session = await openChat([ANN, CY, BOB]);
    await session.processMessage("/reply");
    expect(server.completions).toHaveLength(2);
    await session.processMessage("/send Mine");
    await session.processMessage("/regen");
    const stored = (await storedChat(session)).messages;
    expect(stored.map((message) => [message.characterId, message.content])).toEqual([
      [BOB, "Bob speaks."],
      [ANN, "Ann again."],
    ]);
    expect(stored[1]!.alternatives.map((alternative) => alternative.content)).toEqual(["Mine"]);
  });
});
