// Message summaries: the summary prompt and the due list on their own, and the session's summary
// operations on the real data layer against the model-server double.
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { watch } from "vue";
import type { ModelServer, RecordedRequest } from "../../tests/servers/model-server.mjs";
import type { ChatMessage } from "../data/schema";
import { chatMessage as message, clearTables, createLocalPreset, useChatBackend, type DataModule } from "../test-support/chat-backend";
import type { SqlHostStandin } from "../test-support/sql-host-standin";
import type { ChatSession } from "./chat-session";
import { SESSION_CLOSED, createSaveQueue } from "../conversation/save-queue";
import type { SummarySources } from "./summaries";
import { defaultSummarizationPrompt, useSummarizationStore } from "../stores/summarization";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);
vi.mock("../credentials", () => ({ getCredential: async () => null }));

// These modules reach the database when loaded, so they come after the backend's stand-in.
const backend = useChatBackend();
let summaries: typeof import("./summaries");
let sessionModule: typeof import("./chat-session");
let writesModule: typeof import("./chat-writes");
let withoutSummaries: typeof import("./chat-setup").withoutSummaries;

beforeAll(async () => {
  summaries = await import("./summaries");
  sessionModule = await import("./chat-session");
  writesModule = await import("./chat-writes");
  ({ withoutSummaries } = await import("./chat-setup"));
});

const USER = "Auser0001";
const CY = "0cy000001";

describe("summary prompt", () => {
  const cy = { id: CY, name: "Cy", definition: "A pilot who trusts {{user}}." };
  const ann = { id: USER, name: "Ann", definition: "The user." };
  const messages = [
    message("m0", USER, "Hello"),
    message("m1", CY, "Hi Ann", { summary: "Cy greets." }),
    message("m2", "SYSTEM_NOTE", "Night falls."),
    message("m3", "gone00001", "Boo"),
    message("m4", USER, ""),
    message("m5", CY, "Let us fly."),
  ];
  const sources: SummarySources = { characters: [cy, ann], characterMap: { [CY]: cy, [USER]: ann }, userName: "Ann", messages };
  const biographies = "Character biographies:\nCy: A pilot who trusts Ann.\nAnn: The user.\n\n";

  it("lists every character, the context and the target, with no line feed at the end", () => {
    expect(summaries.summaryPrompt(sources, 3, 2)).toBe(
      biographies +
        "Previous messages (context only):\nCy: Hi Ann\n[System Note]: Night falls.\n\n" +
        "Message to summarize:\nMissing Character: Boo",
    );
  });

  it.each([
    { case: "a fractional count, floored", index: 3, count: 2.7, context: "Cy: Hi Ann\n[System Note]: Night falls." },
    { case: "the emptied field", index: 3, count: "", context: "[None]" },
    { case: "a negative count", index: 3, count: -1, context: "[None]" },
    { case: "the first message", index: 0, count: 2, context: "[None]" },
    { case: "more context than there are messages", index: 1, count: 5, context: "Ann: Hello" },
    { case: "an empty message inside the window, not replaced", index: 5, count: 2, context: "Missing Character: Boo" },
  ])("context for $case", ({ index, count, context }) => {
    const prompt = summaries.summaryPrompt(sources, index, count);
    expect(prompt.split("Previous messages (context only):\n")[1]!.split("\n\nMessage to summarize:")[0]).toBe(context);
  });

  it("labels a system note and never gives summaries", () => {
    expect(summaries.summaryPrompt(sources, 2, 1)).toBe(
      biographies + "Previous messages (context only):\nCy: Hi Ann\n\nMessage to summarize:\n[System Note]: Night falls.",
    );
  });
});

describe("due messages", () => {
  const ten = Array.from({ length: 10 }, (_, index) => message(`m${index}`, CY, `text ${index}`));

  it.each([
    { case: "keep 8 of 10", keep: 8, due: ["m0", "m1"] },
    { case: "keep 0", keep: 0, due: ten.map((m) => m.id) },
    { case: "keep more than the chat holds", keep: 12, due: [] },
    { case: "keep emptied on the page", keep: "", due: ten.map((m) => m.id) },
    { case: "keep 7.5, the fraction of the rest dropped", keep: 7.5, due: ["m0", "m1"] },
  ])("$case", ({ keep, due }) => {
    expect(summaries.dueMessages(ten, keep).map((m) => m.id)).toEqual(due);
  });

  it("leaves out empty and summarised messages, and counts every speaker", () => {
    const messages = [
      message("note", "SYSTEM_NOTE", "Rain."),
      message("empty", CY, ""),
      message("done", CY, "x", { summary: "x" }),
      message("blank-summary", USER, "y", { summary: "" }),
      ...ten.slice(0, 8),
    ];
    expect(summaries.dueMessages(messages, 8).map((m) => m.id)).toEqual(["note", "blank-summary"]);
  });
});

describe("summary log line", () => {
  it.each([
    { tokens: 42, seconds: 1.5, line: "Summary Tokens: 42, Summary Time: 1.50s" },
    { tokens: undefined, seconds: 0.004, line: "Summary Tokens: undefined, Summary Time: 0.00s" },
  ])("$line", ({ tokens, seconds, line }) => {
    expect(summaries.summaryLogLine(tokens, seconds)).toBe(line);
  });
});

describe("summaries in a chat session", () => {
  let data: DataModule;
  let createChatSession: typeof import("./chat-session").createChatSession;
  let chatSaveKey: typeof import("./chat-writes").chatSaveKey;
  let host: SqlHostStandin;
  let server: ModelServer;
  let presetId: string;

  beforeAll(() => {
    ({ data, host, server } = backend);
    ({ createChatSession } = sessionModule);
    ({ chatSaveKey } = writesModule);
  });

  beforeEach(async () => {
    setActivePinia(createPinia());
    server.requests.length = 0;
    host.logRecords.length = 0;
    clearTables(host, ["chats", "characters", "generation_presets"]);
    for (const [id, name, definition] of [
      [USER, "Ann", "The user."],
      [CY, "Cy", "A pilot."],
    ] as const) {
      await data.characterRepository.create({ id, name, definition, tagline: "", greetings: [] });
    }
    presetId = await createLocalPreset(backend, { temperature: 0.7, seed: 3 });
  });

  const sessions: ChatSession[] = [];
  afterEach(async () => {
    await Promise.all(sessions.splice(0).map((session) => session.dispose()));
  });

  const lines = (count: number) => Array.from({ length: count }, (_, index) => message(`m${index}`, index % 2 ? CY : USER, `line ${index}`));

  async function openChat(messages: ChatMessage[]): Promise<ChatSession> {
    const chatId = await data.chatRepository.create({ name: "Test", userCharacter: USER, characters: [USER, CY], lore: [], createDate: 1, messages });
    const session = await createChatSession(chatId, presetId);
    sessions.push(session);
    return session;
  }

  const stored = async (session: ChatSession) => (await data.chatRepository.get(session.chat.id)).messages;
  const storedSummaries = async (session: ChatSession) => (await stored(session)).map((m) => m.summary);
  /** The summaries stored right now, read straight from the database file. */
  const summariesOnDisk = (session: ChatSession) => {
    const row = host.connection().prepare("SELECT messages FROM chats WHERE id = ?").get(session.chat.id) as { messages: string };
    return (JSON.parse(row.messages) as ChatMessage[]).map((m) => m.summary);
  };
  const body = (request: RecordedRequest) => request.json as Record<string, unknown>;

  it("summarises the due messages one by one, each stored before the next request, with the session's preset", async () => {
    useSummarizationStore().recentMessagesToKeep = 1;
    server.script({ text: "  Ann opens.  " }, { text: "Cy answers.", usage: null });
    const session = await openChat(lines(3));
    expect(session.unsummarizedMessages.value.map((m) => m.id)).toEqual(["m0", "m1"]);

    const seen: [number, number, (string | undefined)[]][] = [];
    watch(
      () => session.summaryProgress.current,
      (current) => seen.push([current, session.summaryProgress.total, summariesOnDisk(session)]),
      { flush: "sync" },
    );
    await session.summarizeChat();

    expect(seen).toEqual([
      [1, 2, [undefined, undefined, undefined]],
      [2, 2, ["Ann opens.", undefined, undefined]],
      [0, 0, ["Ann opens.", "Cy answers.", undefined]],
    ]);
    expect(session.pendingSummary.value).toBe(false);
    expect(session.unsummarizedMessages.value).toEqual([]);
    const [first, second] = await stored(session);
    expect(first!.meta).toMatchObject({ summaryTokens: 7 });
    expect(first!.meta!.summaryTimeTaken).toBeGreaterThan(0);
    expect(second!.meta).not.toHaveProperty("summaryTokens");

    expect(server.completions).toHaveLength(2);
    expect(body(server.completions[1]!)).toEqual({
      model: "test-model",
      temperature: 0.7,
      seed: 3,
      messages: [
        { role: "system", content: defaultSummarizationPrompt },
        {
          role: "user",
          content:
            "Character biographies:\nCy: A pilot.\nAnn: The user.\n\nPrevious messages (context only):\nAnn: line 0\n\n" +
            "Message to summarize:\nCy: line 1",
        },
      ],
    });
    const logged = host.logRecords.filter((record) => record.level === 3).map((record) => record.message);
    expect(logged).toHaveLength(2);
    expect(logged[0]).toMatch(/^\["Summary Tokens: 7, Summary Time: \d+\.\d\ds"\]$/);
    expect(logged[1]).toMatch(/^\["Summary Tokens: undefined, Summary Time: \d+\.\d\ds"\]$/);
  });

  it("stops at a failure: earlier summaries stay stored, the progress returns to 0 of 0", async () => {
    useSummarizationStore().recentMessagesToKeep = 0;
    server.script({ text: "One." }, { text: "Two." }, { status: 400, body: { error: { message: "Context too long" } } });
    const session = await openChat(lines(5));
    await expect(session.summarizeChat()).rejects.toThrow("Context too long");
    expect(await storedSummaries(session)).toEqual(["One.", "Two.", undefined, undefined, undefined]);
    expect([session.pendingSummary.value, session.summaryProgress.current, session.summaryProgress.total]).toEqual([false, 0, 0]);
    expect(server.completions).toHaveLength(3);
    expect(session.unsummarizedMessages.value.map((m) => m.id)).toEqual(["m2", "m3", "m4"]);
  });

  it("refuses a second bulk run while one goes, and ends at once with nothing due", async () => {
    useSummarizationStore().recentMessagesToKeep = 0;
    const session = await openChat(lines(2));
    const running = session.summarizeChat();
    await expect(session.summarizeChat()).rejects.toThrow("Message summarization already in progress");
    await running;
    expect(await storedSummaries(session)).toEqual(["Hello there.", "Hello there."]);
    await session.summarizeChat();
    expect(server.completions).toHaveLength(2);
  });

  it("uses the chosen summary preset, and fails with the not-found text once it is deleted", async () => {
    const other = await createLocalPreset(backend, { name: "Summaries", generationModel: "other-model", maxTokens: 50 });
    const settings = useSummarizationStore();
    settings.generationPreset = other;
    settings.systemPrompt = "Be short.";
    const session = await openChat(lines(2));
    await session.summarizeMessage("m1");
    expect(body(server.completions[0]!)).toMatchObject({ model: "other-model", max_tokens: 50, messages: [{ role: "system", content: "Be short." }, {}] });
    expect(body(server.completions[0]!)).not.toHaveProperty("temperature");

    await data.generationPresetRepository.delete(other);
    await expect(session.summarizeMessage("m0")).rejects.toThrow("Generation preset not found");
    expect(server.completions).toHaveLength(1);
    // The zeroed fields wait for the chat's next save.
    expect(session.chat.messages[0]!.meta).toEqual({ summaryTokens: 0, summaryTimeTaken: 0 });
    expect((await stored(session))[0]).not.toHaveProperty("meta");
  });

  it.each([
    { case: "an unknown message", id: "nope", error: "Message not found" },
    { case: "an empty message", id: "empty", error: "Cannot summarize an empty message" },
  ])("refuses $case", async ({ id, error }) => {
    const session = await openChat([message("empty", CY, "")]);
    await expect(session.summarizeMessage(id)).rejects.toThrow(error);
    expect(server.completions).toHaveLength(0);
  });

  it("runs beside a streaming reply; stopping the reply does not stop it, and both are stored", async () => {
    useSummarizationStore().recentMessagesToKeep = 1;
    server.script({ text: "Still flying", hang: true }, { text: "Sum." });
    const session = await openChat(lines(2));
    const replying = session.processMessage("");
    await vi.waitUntil(() => session.chat.messages.at(-1)?.content === "Still flying");
    const summarizing = session.summarizeChat();
    session.stopGeneration();
    await Promise.all([replying, summarizing]);
    const messages = await stored(session);
    expect(messages.map((m) => [m.content, m.summary])).toEqual([
      ["line 0", "Sum."],
      ["line 1", "Hello there."],
      ["Still flying", undefined],
    ]);
  });

  describe("a bulk run that outlives its page", () => {
    /** Runs `step` in the gap after the first summary is stored, before the second request. */
    function afterFirstSummary(session: ChatSession, step: () => void): void {
      const stop = watch(
        () => session.summaryProgress.current,
        (current) => {
          if (current !== 2) return;
          stop();
          step();
        },
        { flush: "sync" },
      );
    }

    it("stores only its summaries, so what the chat's settings page wrote meanwhile stays", async () => {
      useSummarizationStore().recentMessagesToKeep = 0;
      server.script({ text: "First." }, { text: "Second." });
      const session = await openChat(lines(2));
      const chatId = session.chat.id;
      let settingsWrite: Promise<void> | undefined;
      afterFirstSummary(session, () => {
        void session.dispose();
        settingsWrite = createSaveQueue(chatSaveKey(chatId), async () => {
          const current = await data.chatRepository.get(chatId);
          await data.chatRepository.update(chatId, { ...current, name: "Renamed", messages: withoutSummaries(current.messages) });
        }).save();
      });
      await session.summarizeChat();
      await settingsWrite;
      const chat = await data.chatRepository.get(chatId);
      expect(chat.name).toBe("Renamed");
      expect(chat.messages.map((m) => m.summary)).toEqual([undefined, "Second."]);
      expect(chat.messages[1]!.meta).toMatchObject({ summaryTokens: 7 });
    });

    it("stops storing once the chat is opened again: the new session has all it stored", async () => {
      useSummarizationStore().recentMessagesToKeep = 0;
      server.script({ text: "First." }, { text: "Second." });
      const session = await openChat(lines(2));
      let reopening: Promise<ChatSession> | undefined;
      afterFirstSummary(session, () => {
        void session.dispose();
        reopening = createChatSession(session.chat.id, presetId);
      });
      await expect(session.summarizeChat()).rejects.toThrow(SESSION_CLOSED);
      const reopened = await reopening!;
      sessions.push(reopened);
      expect(reopened.chat.messages.map((m) => m.summary)).toEqual(["First.", undefined]);
      expect(await storedSummaries(session)).toEqual(["First.", undefined]);
      expect(server.completions).toHaveLength(2);
    });
  });
});
