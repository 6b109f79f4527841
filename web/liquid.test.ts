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

  it("refuses a template source beyond the parse limit", () => {
    expect(() => parseLiquid("x".repeat(2_000_000))).toThrow(/limit exceeded/);
  });

  it("checks syntax without rendering", () => {
    expect(() => parseLiquid("{{ user | unknown_filter }} {{ anything }}")).not.toThrow();
    expect(() => parseLiquid("{% if x %}never closed")).toThrow();
  });
});
