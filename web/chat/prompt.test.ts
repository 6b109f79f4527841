import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../data/schema";
import { assemblePrompt, defaultTemplate, type PromptCharacter, type PromptSources } from "./prompt";

const cy: PromptCharacter = { id: "0cy", name: "Cy", definition: "A pilot who trusts {{user}}." };
const ann: PromptCharacter = { id: "Aann", name: "Ann", definition: "The user." };

function message(characterId: string, content: string, extra: Partial<ChatMessage> = {}): ChatMessage {
  return { id: `m-${content}`, characterId, content, reasoning: "", activeIndex: 0, alternatives: [], ...extra };
}

function sources(overrides: Partial<PromptSources> = {}): PromptSources {
  return {
    characters: [cy, ann],
    characterMap: { [cy.id]: cy, [ann.id]: ann },
    userName: "Ann",
    lorebooks: [],
    loreRefs: [],
    instruction: "",
    messages: [message(cy.id, "Hello."), message(ann.id, "Hi Cy.")],
    summariesEnabled: false,
    template: defaultTemplate.template,
    ...overrides,
  };
}

const lines = (...parts: string[]) => parts.join("\n");

describe("default template", () => {
  it("is the nine lines of the default prompt", () => {
    expect(defaultTemplate).toEqual({
      systemPrompt: "You are an expert roleplay writer.",
      template:
        "{{ characters }}\n{% if lore %}\nUse the following background information as lore.\n{{ lore }}{% endif %}\n" +
        "{% if instruction %}\n{{ instruction }}{% endif %}\n\nChat Log:\n{{ chat }}",
    });
  });

  it.each([
    {
      name: "empty instruction: the lore line and four empty lines",
      instruction: "",
      expected: lines(
        "Cy: A pilot who trusts Ann.",
        "Ann: The user.",
        "",
        "Use the following background information as lore.",
        "",
        "",
        "",
        "",
        "Chat Log:",
        "Cy: Hello.",
        "Ann: Hi Cy.",
        "",
      ),
    },
    {
      name: "nil instruction: three empty lines",
      instruction: null,
      expected: lines(
        "Cy: A pilot who trusts Ann.",
        "Ann: The user.",
        "",
        "Use the following background information as lore.",
        "",
        "",
        "",
        "Chat Log:",
        "Cy: Hello.",
        "Ann: Hi Cy.",
        "",
      ),
    },
    {
      name: "an instruction stands on its own line",
      instruction: "Keep it short.",
      expected: lines(
        "Cy: A pilot who trusts Ann.",
        "Ann: The user.",
        "",
        "Use the following background information as lore.",
        "",
        "",
        "Keep it short.",
        "",
        "Chat Log:",
        "Cy: Hello.",
        "Ann: Hi Cy.",
        "",
      ),
    },
  ])("$name", ({ instruction, expected }) => {
    expect(assemblePrompt(sources({ instruction }))).toBe(expected);
  });

  it("writes a lorebook's name, then each enabled entry's name and rendered content", () => {
    const prompt = assemblePrompt(
      sources({
        instruction: null,
        lorebooks: [{ name: "World", entries: [{ id: "e1", name: "Sky", content: "{{char}} and {{user}} see blue." }] }],
      }),
    );
    expect(prompt).toBe(
      lines(
        "Cy: A pilot who trusts Ann.",
        "Ann: The user.",
        "",
        "Use the following background information as lore.",
        "World",
        "Sky",
        "Cy and Ann see blue.",
        "",
        "",
        "",
        "Chat Log:",
        "Cy: Hello.",
        "Ann: Hi Cy.",
        "",
      ),
    );
  });

  it("ends with the chat log heading and a line feed when no message has content", () => {
    const prompt = assemblePrompt(sources({ messages: [message(cy.id, "", { summary: "a summary" })] }));
    expect(prompt.endsWith("\nChat Log:\n")).toBe(true);
  });
});

describe("variables", () => {
  const only = (variable: string, overrides: Partial<PromptSources>) =>
    assemblePrompt(sources({ template: `{{ ${variable} }}`, ...overrides }));

  it("pools disabled entries across every lorebook of the chat", () => {
    const lore = only("lore", {
      lorebooks: [
        { name: "One", entries: [{ id: "shared", name: "A", content: "a" }, { id: "own", name: "B", content: "b" }] },
        { name: "Two", entries: [{ id: "shared", name: "C", content: "c" }] },
        { name: "Empty", entries: [] },
      ],
      loreRefs: [
        { id: "one", disabledEntries: [] },
        { id: "two", disabledEntries: ["shared"] },
      ],
    });
    expect(lore).toBe("One\nB\nb\nTwo\nEmpty\n");
  });

  it("gives lore entries the first loaded character as char, nil without characters", () => {
    const lorebooks = [{ name: "L", entries: [{ id: "e", name: "E", content: "[{{ char }}|{{ user }}]" }] }];
    expect(only("lore", { lorebooks, characters: [ann, cy] })).toBe("L\nE\n[Ann|Ann]\n");
    expect(only("lore", { lorebooks, characters: [] })).toBe("L\nE\n[|Ann]\n");
  });

  it.each([
    { summariesEnabled: false, summary: "short", expected: "Cy: long text\n" },
    { summariesEnabled: true, summary: "short", expected: "Cy: short\n" },
    { summariesEnabled: true, summary: "", expected: "Cy: long text\n" },
  ])("summaries $summariesEnabled with summary '$summary'", ({ summariesEnabled, summary, expected }) => {
    expect(only("chat", { summariesEnabled, messages: [message(cy.id, "long text", { summary })] })).toBe(expected);
  });

  it("labels system notes and characters that are not loaded, and skips empty messages", () => {
    const chat = only("chat", {
      messages: [message("SYSTEM_NOTE", "Night falls."), message("gone", "Boo."), message(cy.id, ""), message(ann.id, "Hm")],
    });
    expect(chat).toBe("[System Note]: Night falls.\nMissing Character: Boo.\nAnn: Hm\n");
  });

  it("keeps definitions with line feeds and renders unknown variables as nothing", () => {
    const odd: PromptCharacter = { id: "x", name: "Odd", definition: "Line one\n{{ nothing }}{{ char | nofilter }}" };
    expect(only("characters", { characters: [odd] })).toBe("Odd: Line one\nOdd");
  });
});

describe("failures", () => {
  it.each([
    { name: "a definition", overrides: { characters: [{ ...cy, definition: "{% if x %}" }] } },
    { name: "a lore entry", overrides: { lorebooks: [{ name: "L", entries: [{ id: "e", name: "E", content: "{{ a | }" }] }] } },
    { name: "the template", overrides: { template: "{% for %}" } },
  ])("a Liquid error in $name fails the assembly", ({ overrides }) => {
    expect(() => assemblePrompt(sources(overrides as Partial<PromptSources>))).toThrow();
  });

  it("reports a broken definition before a broken template", () => {
    const broken = sources({ characters: [{ ...cy, definition: "{% if x %}" }], template: "{% unknown_tag %}" });
    expect(() => assemblePrompt(broken)).toThrow(/if/);
  });
});
