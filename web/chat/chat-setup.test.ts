import { afterAll, describe, expect, it, vi } from "vitest";
import type { Chat } from "../data/schema";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);
// The module reads the library through the data layer, which opens its database when loaded.
const host = new SqlHostStandin();
useSqlHostStandin(host);
afterAll(() => host.dispose());
const { applyChatForm, enabledEntryCount, greetingMessages, loreRefs, pickerRows, toggleEntry, userCharacterProblem, withoutSummaries } = await import(
  "./chat-setup"
);

describe("greetingMessages", () => {
  it("makes one message per character with a first greeting, the rest as swipes, rendered for the user", () => {
    const failures: string[] = [];
    const messages = greetingMessages(
      [
        { id: "alice0001", name: "Alice", greetings: ["Hi {{user}}, I'm {{ char }}.", "Back again, {{user}}?"] },
        { id: "bob000001", name: "Bob", greetings: [] },
        { id: "carl00001", name: "Carl", greetings: ["", "never shown"] },
        { id: "dora00001", name: "Dora", greetings: ["fine", "{% if %}"] },
        { id: "sam000001", name: "Sam", greetings: ["Sam here."] },
      ],
      "Sam",
      (message) => failures.push(message),
    );
    expect(messages.map(({ id: _id, ...message }) => message)).toEqual([
      {
        characterId: "alice0001",
        content: "Hi Sam, I'm Alice.",
        reasoning: "",
        activeIndex: 0,
        alternatives: [{ content: "Back again, Sam?", reasoning: "" }],
      },
      { characterId: "sam000001", content: "Sam here.", reasoning: "", activeIndex: 0, alternatives: [] },
    ]);
    expect(messages.every((message) => /^[0-9A-Za-z]{11}$/.test(message.id) && !("meta" in message))).toBe(true);
    expect(failures).toEqual(["Failed to render the greetings of Dora"]);
  });

  it("renders the user as empty text when no user character is chosen", () => {
    const [message] = greetingMessages([{ id: "alice0001", name: "Alice", greetings: ["Hello [{{user}}]"] }], undefined);
    expect(message!.content).toBe("Hello []");
  });
});

describe("selection helpers", () => {
  const options = [
    { id: "1", name: "Alice" },
    { id: "2", name: "Bob" },
    { id: "3", name: "MALIK" },
  ];

  it.each([
    ["", [], ["Alice", "Bob", "MALIK"]],
    ["ali", [], ["Alice", "MALIK"]],
    ["ALI", [options[0]!], ["MALIK"]],
    ["zzz", [], []],
  ])("offers for %j, with %j chosen, %j", (query, selected, names) => {
    expect(pickerRows(options, selected, query).map((option) => option.name)).toEqual(names);
  });

  it.each([
    ["one of the chosen characters", "2", undefined],
    ["no one", "", "One character must be marked as the user."],
    ["a character not among the chosen (deleted since)", "gone", "One character must be marked as the user."],
  ])("refuses a chat with %s as the user: %s", (_case, userCharacter, problem) => {
    expect(userCharacterProblem(options, userCharacter)).toBe(problem);
  });

  it("switches entries and counts the enabled ones, ignoring ids of deleted entries", () => {
    expect(toggleEntry(["a", "b"], "a")).toEqual(["b"]);
    expect(toggleEntry(["b"], "a")).toEqual(["b", "a"]);
    const lorebook = { entries: ["a", "b", "c", "d", "e"].map((id) => ({ id, name: id, content: id })) };
    expect(enabledEntryCount(lorebook, ["a", "b"])).toBe(3);
    expect(enabledEntryCount(lorebook, ["a", "gone"])).toBe(4);
    expect(loreRefs([{ id: "l1" }, { id: "l2" }], { l1: ["a"] })).toEqual([
      { id: "l1", disabledEntries: ["a"] },
      { id: "l2", disabledEntries: [] },
    ]);
  });

  it("writes the form over the stored chat and clears summaries but not their meta", () => {
    const stored = {
      id: "chat00001",
      name: "old",
      userCharacter: "u",
      instruction: null,
      characters: ["u", "c"],
      lore: [],
      messages: [
        { id: "m", characterId: "c", content: "x", reasoning: "", summary: "s", meta: { summaryTokens: 3 }, activeIndex: 0, alternatives: [] },
      ],
    } as unknown as Chat;
    const form = { name: "new", userCharacter: "", instruction: "go" };
    expect(applyChatForm(stored, form)).toMatchObject({ name: "new", userCharacter: "", instruction: "go", characters: ["u", "c"] });
    expect(applyChatForm(stored, form, { characters: ["c"], lore: [{ id: "l", disabledEntries: [] }] })).toMatchObject({
      characters: ["c"],
      lore: [{ id: "l", disabledEntries: [] }],
    });
    expect(withoutSummaries(stored.messages)).toEqual([
      { id: "m", characterId: "c", content: "x", reasoning: "", meta: { summaryTokens: 3 }, activeIndex: 0, alternatives: [] },
    ]);
  });
});
