import { describe, expect, it } from "vitest";
import { pickerKey, pickerLists, slashCommands, type PickerHighlights } from "./slash-commands";

const USER = "u1";
const characters = [
  { id: "c1", name: "Sally", tagline: "Sails" },
  { id: USER, name: "Al", tagline: "The user" },
  { id: "c2", name: "Alice", tagline: "" },
  { id: "c3", name: "Mary Ann", tagline: "Two words" },
  { id: "c4", name: "Bob", tagline: "Builds" },
];

const lists = (text: string, cast = characters) => pickerLists(text, cast, USER);
const commandNames = (text: string) => lists(text).commands.map((row) => row.command);
const characterNames = (text: string, cast = characters) => lists(text, cast).characters.map((row) => row.name);

describe("what the picker lists", () => {
  it("lists the seven commands in their order for a lone slash", () => {
    expect(commandNames("/")).toEqual(["/impersonate", "/reply", "/reply-as", "/send", "/send-as", "/note", "/regen"]);
    expect(slashCommands.map((row) => row.description)).toContain("Regenerate the last AI message with optional instructions");
  });

  it.each([
    ["/r", ["/reply", "/reply-as", "/regen"]],
    ["/R", []],
    ["/reply", ["/reply", "/reply-as"]],
    ["/reply ", []],
    ["/send-as", ["/send-as"]],
    ["hello /send", []],
    ["", []],
  ])("commands for %j", (text, expected) => {
    expect(commandNames(text)).toEqual(expected);
  });

  it.each([
    ["/send-as ", ["Sally", "Alice", "Mary Ann", "Bob"]],
    ["/send-as al", ["Sally", "Alice"]],
    ["/reply-as AL", ["Sally", "Alice"]],
    ["/send-as Mary", ["Mary Ann"]],
    // The blank inside a name makes three parts: the list hides.
    ["/send-as Mary ", []],
    ["/send-as Sally hello", []],
    ["/send-as", []],
    ["/send Al", []],
    ["/Send-as Al", []],
  ])("characters for %j, never the user character", (text, expected) => {
    expect(characterNames(text)).toEqual(expected);
  });

  it("lists no character in a chat of the user character alone", () => {
    expect(characterNames("/send-as ", [characters[1]!])).toEqual([]);
  });
});

describe("keys in the composer", () => {
  const start: PickerHighlights = { command: 0, character: 0 };

  it.each([
    { text: "/re", key: "ArrowUp", highlights: start, result: { kind: "moved", highlights: { command: 2, character: 0 } } },
    { text: "/re", key: "ArrowDown", highlights: { command: 2, character: 0 }, result: { kind: "moved", highlights: { command: 0, character: 0 } } },
    { text: "/re", key: "Enter", highlights: { command: 2, character: 0 }, result: { kind: "inserted", text: "/regen " } },
    { text: "/re", key: "Escape", highlights: start, result: { kind: "ignored" } },
    { text: "/re", key: "Tab", highlights: start, result: { kind: "ignored" } },
    { text: "/send-as al", key: "ArrowUp", highlights: start, result: { kind: "moved", highlights: { command: 0, character: 1 } } },
    { text: "/send-as al", key: "Enter", highlights: { command: 0, character: 1 }, result: { kind: "inserted", text: "/send-as Alice " } },
    { text: "/reply-as m", key: "Enter", highlights: start, result: { kind: "inserted", text: "/reply-as Mary Ann " } },
    { text: "/send-as al", key: "Escape", highlights: start, result: { kind: "stopped" } },
    { text: "/reply ", key: "Enter", highlights: start, result: { kind: "ignored" } },
    { text: "/send-as zz", key: "Escape", highlights: start, result: { kind: "ignored" } },
    { text: "hello", key: "ArrowUp", highlights: start, result: { kind: "ignored" } },
  ])("$key on $text", ({ text, key, highlights, result }) => {
    expect(pickerKey(key, lists(text), highlights)).toEqual(result);
  });
});
