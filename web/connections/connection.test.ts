import { createPinia, setActivePinia } from "pinia";
import { describe, expect, test } from "vitest";
import { useToastStore } from "../stores/toast";
import { formConnection, hubConnection, resolveConnection } from "./connection";
import { memoryKeyStore, unavailableKeyStore } from "../test-support/memory-key-store";

const preset = {
  id: "preset-0001",
  generationProvider: "openai-compatible",
  generationServer: "http://host:8080/v1/",
  generationKey: null as string | null,
};

describe("resolveConnection", () => {
  test.each<{ case: string; stored: Record<string, string>; column: string | null; apiKey?: string }>([
    { case: "the stored credential", stored: { "preset-0001": "sk-store" }, column: "sk-column", apiKey: "sk-store" },
    { case: "an empty stored credential", stored: { "preset-0001": "" }, column: "sk-column", apiKey: "" },
    { case: "the column when the store has none", stored: {}, column: "sk-column", apiKey: "sk-column" },
    { case: "no key at all", stored: { "other-preset": "sk-other" }, column: null, apiKey: undefined },
  ])("takes $case", async ({ stored, column, apiKey }) => {
    const connection = await resolveConnection({ ...preset, generationKey: column }, { keys: memoryKeyStore(stored) });
    expect(connection).toEqual(apiKey === undefined ? { baseURL: "http://host:8080/v1/" } : { baseURL: "http://host:8080/v1/", apiKey });
  });

  test("the hosted provider is not available yet", async () => {
    const keys = memoryKeyStore({ "preset-0001": "sk-store" });
    await expect(resolveConnection({ ...preset, generationProvider: "hub" }, { keys })).rejects.toThrow(
      "Hub generation is not available yet",
    );
    await expect(hubConnection()).rejects.toThrow("Hub generation is not available yet");
  });

  test("a store that cannot be read counts as holding no key, and the user is told why once", async () => {
    setActivePinia(createPinia());
    const keys = unavailableKeyStore("The system credential store is not available: no bus");
    expect(await resolveConnection(preset, { keys })).toEqual({ baseURL: "http://host:8080/v1/" });
    expect(await resolveConnection({ ...preset, generationKey: "sk-column" }, { keys })).toEqual({
      baseURL: "http://host:8080/v1/",
      apiKey: "sk-column",
    });
    expect([...useToastStore().toasts.values()]).toEqual([
      {
        type: "alert-warning",
        message: "API keys could not be read, so requests go out without one.\nThe system credential store is not available: no bus",
      },
    ]);
  });
});

describe("formConnection", () => {
  test("uses the key typed into the form", async () => {
    expect(await formConnection({ ...preset, generationKey: "sk-typed" })).toEqual({
      baseURL: "http://host:8080/v1/",
      apiKey: "sk-typed",
    });
    expect(await formConnection(preset)).toEqual({ baseURL: "http://host:8080/v1/" });
  });
});
