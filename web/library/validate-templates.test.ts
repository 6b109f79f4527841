import { describe, expect, it, vi } from "vitest";
import { validateTemplates } from "./validate-templates";

describe("validateTemplates", () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);

  it.each([
    { definition: "{% if x %}never closed", greetings: [], error: "Definition contains a templating error" },
    { definition: "Fine", greetings: ["ok", "{% if x %}", "{% for %}"], error: "Greeting 2 contains a templating error" },
  ])("fails with '$error'", ({ definition, greetings, error }) => {
    let thrown: unknown;
    try {
      validateTemplates({ definition, greetings });
    } catch (caught) {
      thrown = caught;
    }
    expect((thrown as Error).message).toBe(error);
    expect((thrown as Error).cause).toBeInstanceOf(Error);
  });

  it("passes unknown variables, unknown filters and an empty definition", () => {
    expect(() => validateTemplates({ definition: "{{user}} {{ who | knows }}", greetings: ["", "{{char}}"] })).not.toThrow();
    expect(() => validateTemplates({ definition: "", greetings: [] })).not.toThrow();
  });
});
