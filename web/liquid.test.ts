import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { parseLiquid, renderLiquid } from "./liquid";
import { startModelServer, type ModelServer } from "../tests/servers/model-server.mjs";

describe("shared Liquid engine", () => {
  let server: ModelServer;
  beforeAll(async () => {
    server = await startModelServer();
  });
  afterAll(() => server.close());

  it("keeps the default dialect: unknown names empty, the empty text true, white space kept", () => {
    expect(renderLiquid("{{ missing }}|{% if e %}T{% endif %}|{% if n %}N{% endif %}|{{ v | nofilter }}\n  x ", { e: "", n: null, v: "v" })).toBe(
      "|T||v\n  x ",
    );
    expect(renderLiquid("{{ a -}}  \n {{- b }}", { a: 1, b: 2 })).toBe("12");
  });

  it.each([
    '{% include "partial" %}',
    '{% render "/etc/passwd" %}',
    '{% layout "base" %}body',
    '{% include "URL/x" %}',
  ])("%s fails without reading a file or sending a request", (source) => {
    const template = source.replace("URL", server.url);
    expect(() => renderLiquid(template, {})).toThrow(/Failed to lookup/);
    expect(server.requests).toHaveLength(0);
  });

  it.each([
    { name: "a huge range", source: "{% for i in (1..100000000) %}{{ i }}{% endfor %}" },
    { name: "a doubling string", source: '{% assign s = "xx" %}{% for i in (1..60) %}{% assign s = s | append: s %}{% endfor %}{{ s }}' },
    { name: "nested loops", source: "{% for i in (1..100000) %}{% for j in (1..100000) %}x{% endfor %}{% endfor %}" },
  ])("$name ends with an error instead of freezing the page", ({ source }) => {
    expect(() => renderLiquid(source, {})).toThrow(/limit exceeded/);
  });

  const slowTest = "x == 0 or ".repeat(40) + "x == 0";
  it.each([
    { name: "an expression filter over a long list", source: `{{ (1..400000) | find_exp: 'x', '${slowTest}' }}`, error: /template render limit exceeded/ },
    { name: "an expression filter over a huge range", source: "{{ (1..4000000) | find_exp: 'x', 'x == 0' }}", error: /list size limit exceeded/ },
    { name: "a sum over a huge range", source: "{{ (1..49000000) | sum }}", error: /list size limit exceeded/ },
    { name: "a list joined with itself", source: "{% assign a = (1..400000) %}{% assign b = a | concat: a %}{{ b | uniq | size }}", error: /list size limit exceeded/ },
    { name: "a long text taken apart", source: "{% assign s = 'ab' %}{% for i in (1..20) %}{% assign s = s | append: s %}{% endfor %}{{ s | split: '' | size }}", error: /list size limit exceeded/ },
  ])("$name ends within the limits instead of freezing the page", ({ source, error }) => {
    expect(() => renderLiquid(source, {})).toThrow(error);
  }, 10_000);

  it("still renders a prompt that takes a whole long chat log apart and joins it", () => {
    // Large enough to need the real limits, small enough to render well within the time limit on a busy machine.
    const chat = Array.from({ length: 1_000 }, (_, i) => `Speaker ${i % 2}: ${"word ".repeat(100)}line ${i}`).join("\n");
    const template = [
      "{% assign lines = chat | split: '\n' %}{{ lines | size }}",
      "{{ lines | slice: -2, 2 | join: '|' | replace: 'word ', '' }}",
      "{{ chat | split: ' ' | size }}",
      "{% for line in lines offset: 1 limit: 1 %}{{ line | truncatewords: 3 }}{% endfor %}",
      "{{ chat | replace: 'Speaker', 'S' | size }}",
    ].join("\n");
    expect(renderLiquid(template, { chat }).split("\n")).toEqual([
      "1000",
      "Speaker 0: line 998|Speaker 1: line 999",
      String(1_000 * 104),
      "Speaker 1: word...",
      String(chat.length - 6 * 1_000),
    ]);
  });

  it("refuses a template source beyond the parse limit", () => {
    expect(() => parseLiquid("x".repeat(2_000_000))).toThrow(/limit exceeded/);
  });

  it("checks syntax without rendering", () => {
    expect(() => parseLiquid("{{ user | unknown_filter }} {{ anything }}")).not.toThrow();
    expect(() => parseLiquid("{% if x %}never closed")).toThrow();
  });
});
