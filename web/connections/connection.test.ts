import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, test, vi } from "vitest";
import { NOT_AUTHENTICATED } from "../account/hub-api";
import { HUB_GENERATION_KEY } from "../account/hub-credentials";
import { setServiceHosts } from "../service-hosts";
import { useToastStore } from "../stores/toast";
import { credentialEntries, memoryCredentials } from "../test-support/memory-credentials";
import { memoryKeyStore, unavailableKeyStore } from "../test-support/memory-key-store";
import { formConnection, hubConnection, resolveConnection } from "./connection";

vi.mock("../credentials", async () => (await import("../test-support/memory-credentials")).memoryCredentials);

setServiceHosts({ api: "http://127.0.0.1:9", generation: "http://127.0.0.1:9/hosted/v1", site: "http://127.0.0.1:9" });

beforeEach(() => {
  setActivePinia(createPinia());
  credentialEntries.clear();
});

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

  test("the hosted provider goes to the generation host with the stored hosted key, whatever the preset holds", async () => {
    const keys = memoryKeyStore({ "preset-0001": "sk-store" });
    await memoryCredentials.setCredential("account", HUB_GENERATION_KEY, "hub-key-1");
    const hosted = { baseURL: "http://127.0.0.1:9/hosted/v1", apiKey: "hub-key-1" };
    expect(await resolveConnection({ ...preset, generationProvider: "hub", generationKey: "sk-column" }, { keys })).toEqual(hosted);
    expect(await formConnection({ ...preset, generationProvider: "hub", generationKey: "sk-typed" })).toEqual(hosted);
  });

  test("without a hosted key nor a session the hosted provider fails with the Hub's text", async () => {
    await expect(hubConnection()).rejects.toThrow(NOT_AUTHENTICATED);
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
