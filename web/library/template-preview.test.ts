import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { startModelServer, type ModelServer } from "../../tests/servers/model-server.mjs";
import { defaultTemplate } from "../chat/prompt";
import { previewTemplate, renderPreview, validateTemplate } from "./template-preview";

function toasts() {
  const shown: string[] = [];
  return { shown, error: (message: string) => shown.push(message) };
}

describe("template preview", () => {
  let server: ModelServer;
  beforeAll(async () => {
    server = await startModelServer();
  });
  afterAll(() => server.close());
  vi.spyOn(console, "error").mockImplementation(() => undefined);

  it("renders the default template over the sample data", async () => {
    expect(await renderPreview(defaultTemplate.template)).toBe(
      [
        "Alice: A character named Alice.",
        "Bob: A character named Bob.",
        "",
        "Use the following background information as lore.",
        "Example Lorebook",
        "Example Entry",
        "This would be the text for a lore entry.",
        "",
        "",
        "Alice and Bob have a friendly conversation about their day.",
        "",
        "Chat Log:",
        "Alice: Hi Bob! How was your day?",
        "Bob: Hey Alice! It was good, thanks for asking. How about yours?",
        "",
      ].join("\n"),
    );
  });

  it("renders variables other than the four as empty text", async () => {
    expect(await renderPreview("[{{ user }}|{{ char }}]{{ instruction }}")).toBe("[|]Alice and Bob have a friendly conversation about their day.");
  });

  it("leaves markup in the output as it is", async () => {
    expect(await renderPreview("<b>{{ chat | split: ':' | first }}</b>")).toBe("<b>Alice</b>");
  });

  it.each(['{% include "partial" %}', '{% include "URL/x" %}', '{% render "/etc/passwd" %}'])(
    "%s fails the preview without a file read or a request",
    async (source) => {
      const shown = toasts();
      expect(await previewTemplate(source.replace("URL", server.url), shown)).toBeUndefined();
      expect(shown.shown).toEqual(["Failed to generate preview"]);
      expect(server.requests).toHaveLength(0);
    },
  );

  it.each([
    { source: "", preview: "Please enter a template first", valid: true },
    { source: "{% if lore %}never closed", preview: "Failed to generate preview", valid: false },
    { source: "{{ characters | no_such_filter }}", preview: undefined, valid: true },
    { source: "{% assign r = (1..49000000) %}", preview: "Failed to generate preview", valid: true },
  ])("$source: preview says $preview", async ({ source, preview, valid }) => {
    const shown = toasts();
    const text = await previewTemplate(source, shown);
    expect(shown.shown).toEqual(preview === undefined ? [] : [preview]);
    expect(text === undefined).toBe(preview !== undefined);
    if (valid) {
      expect(() => validateTemplate(source)).not.toThrow();
    } else {
      expect(() => validateTemplate(source)).toThrow(expect.objectContaining({ message: "Template contains an error", cause: expect.any(Error) }));
    }
  });
});
