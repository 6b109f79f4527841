import { createPinia, setActivePinia } from "pinia";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startModelServer, type ModelServer } from "../../tests/servers/model-server.mjs";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";
import { openDatabase, type DataStore } from "../data/open-database";
import { NOT_AUTHENTICATED } from "../account/hub-api";
import { setServiceHosts } from "../service-hosts";
import type { ResolvedConnection } from "./connection";
import { memoryKeyStore, unavailableKeyStore } from "../test-support/memory-key-store";
import {
  changeProvider,
  fetchModels,
  isProviderOptionsText,
  loadPresetForm,
  newPresetForm,
  readNumberField,
  savePreset,
  startsWithAdvancedOpen,
  testConnection,
  type ModelListState,
  type PresetForm,
} from "./preset-form";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);
vi.mock("../credentials", async () => (await import("../test-support/memory-credentials")).memoryCredentials);

const HUB_GENERATION_URL = "http://127.0.0.1:9/hosted/v1";
setServiceHosts({ api: "http://127.0.0.1:9", generation: HUB_GENERATION_URL, site: "http://127.0.0.1:9" });

let server: ModelServer;
beforeAll(async () => {
  server = await startModelServer();
});
afterAll(() => server.close());
beforeEach(() => {
  setActivePinia(createPinia());
  server.requests.length = 0;
});
afterEach(() => vi.restoreAllMocks());

const form = (fields: Partial<PresetForm> = {}): PresetForm => ({
  ...newPresetForm(),
  name: "Local",
  generationServer: server.url,
  generationModel: "test-model",
  ...fields,
});

describe("form fields", () => {
  it.each([
    ["", true],
    ["{", false],
    ["42", true],
    ["[1]", true],
    ['{"a": 1}', true],
    ["null", true],
    ["{a: 1}", false],
  ])("provider options %j are valid: %s", (text, valid) => {
    expect(isProviderOptionsText(text)).toBe(valid);
  });

  it.each([
    ["", null],
    ["0", 0],
    ["0.5", 0.5],
    ["-2", -2],
    ["1e3", 1000],
  ])("number field %j stores %j", (text, value) => {
    expect(readNumberField(text)).toBe(value);
  });

  it.each([
    [undefined, false],
    [null, false],
    ["", false],
    ["{}", true],
  ])("the Advanced section starts open for provider options %j: %s", (providerOptions, open) => {
    expect(startsWithAdvancedOpen({ ...newPresetForm(), providerOptions })).toBe(open);
  });

  it("switching to the hosted provider sets its server and empties the key; back again empties the server only", () => {
    const preset = form({ generationKey: "sk-local", generationModel: "chosen", temperature: 0.7 });
    changeProvider(preset, "hub");
    expect(preset).toMatchObject({
      generationProvider: "hub",
      generationServer: HUB_GENERATION_URL,
      generationKey: "",
      generationModel: "chosen",
      temperature: 0.7,
    });
    changeProvider(preset, "openai-compatible");
    expect(preset).toMatchObject({
      generationProvider: "openai-compatible",
      generationServer: "",
      generationKey: "",
      generationModel: "chosen",
    });
  });
});

describe("fetchModels", () => {
  const listState = (): ModelListState => ({ models: [{ id: "stale", name: "Stale" }], loading: false });

  it("lists the server's models in its order, naming unnamed ones by id, and sends the form's key", async () => {
    const state = listState();
    const hubErrors: string[] = [];
    server.script({ route: "models", models: [{ id: "b", name: "Bee" }, { id: "a" }, { id: "c", name: "" }] });
    await fetchModels(state, form({ generationKey: "sk-typed" }), { onHubError: (m) => hubErrors.push(m) });
    expect(state).toEqual({
      models: [
        { id: "b", name: "Bee" },
        { id: "a", name: "a" },
        { id: "c", name: "c" },
      ],
      loading: false,
    });
    expect(server.requests.map((r) => [r.method, r.path, r.headers.authorization])).toEqual([
      ["GET", "/models", "Bearer sk-typed"],
    ]);
    expect(hubErrors).toEqual([]);
  });

  it.each([
    ["an empty server", "", false],
    ["a single word", "localserver", false],
    ["blanks", "   ", false],
    ["a host and port without scheme", "localhost:1234", true],
  ])("with %s asks for models only when the URL is absolute", async (_case, generationServer, requested) => {
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    const state = listState();
    const hubErrors: string[] = [];
    await fetchModels(state, form({ generationServer }), { onHubError: (m) => hubErrors.push(m) });
    expect(fetchSpy.mock.calls.map(([url]) => String(url))).toEqual(requested ? [`${generationServer}/models`] : []);
    expect(state).toEqual({ models: [], loading: false });
    expect(hubErrors).toEqual([]);
  });

  it.each([
    ["status 404", { route: "models" as const, status: 404, body: { error: { message: "nope" } } }],
    ["a reply that is not JSON", { route: "models" as const, status: 200, body: "not json" }],
    ["a reply without a list", { route: "models" as const, status: 200, body: { data: {} } }],
  ])("fails silently for %s from a compatible server", async (_case, reply) => {
    server.script(reply);
    const state = listState();
    const hubErrors: string[] = [];
    await fetchModels(state, form(), { onHubError: (m) => hubErrors.push(m) });
    expect(state).toEqual({ models: [], loading: false });
    expect(hubErrors).toEqual([]);
  });

  it("reports failures of the hosted provider, with a general text when the failure has none", async () => {
    const hubErrors: string[] = [];
    const onHubError = (m: string) => hubErrors.push(m);
    await fetchModels(listState(), form({ generationProvider: "hub" }), { onHubError });
    server.script({ route: "models", status: 500, body: "" });
    await fetchModels(listState(), form({ generationProvider: "hub" }), {
      onHubError,
      connect: async () => ({ baseURL: server.url }),
    });
    await fetchModels(listState(), form({ generationProvider: "hub" }), {
      onHubError,
      connect: () => Promise.reject(new Error("")),
    });
    expect(hubErrors).toEqual([
      NOT_AUTHENTICATED,
      "Failed to fetch models: 500 Internal Server Error",
      "Failed to fetch Hub models",
    ]);
  });

  it("keeps the result of the run that finishes last and clears the loading flag", async () => {
    const state = listState();
    let releaseFirst!: () => void;
    const firstConnected = new Promise<void>((resolve) => (releaseFirst = resolve));
    const connections: Array<() => Promise<ResolvedConnection>> = [
      async () => {
        await firstConnected;
        return { baseURL: server.url };
      },
      async () => ({ baseURL: server.url }),
    ];
    const options = { onHubError: () => {}, connect: () => connections.shift()!() };

    server.script({ route: "models", models: [{ id: "second-run" }] }, { route: "models", models: [{ id: "first-run" }] });
    const first = fetchModels(state, form(), options);
    await fetchModels(state, form(), options);
    expect(state.models.map((m) => m.id)).toEqual(["second-run"]);
    releaseFirst();
    await first;
    expect(state).toEqual({ models: [{ id: "first-run", name: "first-run" }], loading: false });
  });

  it("shows the loading flag while the request is out", async () => {
    const realFetch = globalThis.fetch;
    let releaseReply!: () => void;
    const replyHeld = new Promise<void>((resolve) => (releaseReply = resolve));
    vi.spyOn(globalThis, "fetch").mockImplementation(async (...args) => {
      await replyHeld;
      return realFetch(...args);
    });
    const state = listState();
    const run = fetchModels(state, form(), { onHubError: () => {} });
    await vi.waitFor(() => expect(state.loading).toBe(true));
    expect(state.models).toEqual([]);
    releaseReply();
    await run;
    expect(state.loading).toBe(false);
    expect(state.models).toHaveLength(2);
  });
});

describe("testConnection", () => {
  it("sends one short request from the unsaved form and reports success", async () => {
    const outcome = await testConnection(
      form({ generationKey: "sk-typed", reasoning: "high", temperature: 0.9, providerOptions: '{"user": "u1", "top_k": 3}' }),
    );
    expect(outcome).toEqual({ ok: true, message: "Connection to server successful" });
    const [request] = server.completions;
    expect(request?.headers.authorization).toBe("Bearer sk-typed");
    expect(request?.body).toBe(
      JSON.stringify({
        model: "test-model",
        user: "u1",
        max_tokens: 8,
        top_k: 3,
        reasoning_effort: "high",
        messages: [{ role: "user", content: "What is the meaning of life?" }],
      }),
    );
  });

  it("sends the empty model id as it is and no reasoning effort for Provider Default", async () => {
    await testConnection(form({ generationModel: "", reasoning: null, generationKey: "" }));
    const [request] = server.completions;
    expect(request?.headers.authorization).toBeUndefined();
    expect(request?.json).toEqual({
      model: "",
      max_tokens: 8,
      messages: [{ role: "user", content: "What is the meaning of life?" }],
    });
  });

  it("quotes the server when it refuses at once", async () => {
    server.script({ status: 401, body: { error: { message: "Invalid key" } } });
    expect(await testConnection(form())).toEqual({
      ok: false,
      message: "Error connecting to server: Invalid key",
      serverMessage: "Invalid key",
    });
  });

  it.each([
    ["provider options that are not JSON", { providerOptions: "{" }],
    ["an unreachable server", { generationServer: "http://127.0.0.1:9" }],
    ["the hosted provider without a key", { generationProvider: "hub" }],
    ["a failed check before sending", { providerOptions: "[1]" }],
  ])("gives the general text for %s, sending nothing to the server", async (_case, fields) => {
    expect(await testConnection(form(fields))).toEqual({ ok: false, message: "Unknown error connecting to server" });
    expect(server.completions).toHaveLength(0);
  });
});

describe("savePreset", () => {
  let host: SqlHostStandin;
  let store: DataStore;

  beforeEach(async () => {
    host = new SqlHostStandin();
    useSqlHostStandin(host);
    store = await openDatabase();
  });
  afterEach(() => host.dispose());

  const storedRow = (id: string) =>
    host.connection().prepare("SELECT name, generation_key, last_update FROM generation_presets WHERE id = ?").get(id) as
      | { name: string; generation_key: string | null; last_update: number }
      | undefined;

  it("creates the record without its key, which goes to the credential store under the new id", async () => {
    const keys = memoryKeyStore();
    const id = await savePreset(form({ generationKey: "sk-secret" }), undefined, store.generationPresetRepository, keys);
    expect(storedRow(id)).toMatchObject({ name: "Local", generation_key: null });
    expect([...keys.entries]).toEqual([[id, "sk-secret"]]);
  });

  it("moves a key from an older record's column into the credential store on the next save", async () => {
    const keys = memoryKeyStore();
    const id = await store.generationPresetRepository.create({ ...form(), generationKey: "sk-legacy", lastUpdate: 1 });
    const { form: loaded } = await loadPresetForm(id, store.generationPresetRepository, keys);
    expect(loaded).toMatchObject({ id, generationKey: "sk-legacy", lastUpdate: 1 });

    await savePreset({ ...loaded, name: "Renamed" }, id, store.generationPresetRepository, keys);
    expect(storedRow(id)).toMatchObject({ name: "Renamed", generation_key: null });
    expect(storedRow(id)!.last_update).toBeGreaterThan(1);
    expect(keys.entries.get(id)).toBe("sk-legacy");
    expect(await loadPresetForm(id, store.generationPresetRepository, keys)).toMatchObject({
      form: { generationKey: "sk-legacy" },
      storedKey: "read",
    });
  });

  it("removes the stored key when the field is emptied", async () => {
    const id = await savePreset(form(), undefined, store.generationPresetRepository, memoryKeyStore());
    const keys = memoryKeyStore({ [id]: "sk-old" });
    await savePreset(form({ generationKey: "" }), id, store.generationPresetRepository, keys);
    expect(keys.entries.size).toBe(0);
  });

  it("writes nothing, key included, when the form fails validation", async () => {
    const keys = memoryKeyStore();
    await expect(
      savePreset(form({ name: "", generationKey: "sk-secret" }), undefined, store.generationPresetRepository, keys),
    ).rejects.toMatchObject({ issues: [expect.objectContaining({ message: "Name is required" })] });
    expect(host.connection().prepare("SELECT count(*) FROM generation_presets").pluck().get()).toBe(0);
    expect(keys.entries.size).toBe(0);
  });

  it.each([
    ["a new key", "sk-new"],
    ["an emptied key", ""],
  ])("leaves record and stored key alone when an edit with %s fails validation", async (_case, generationKey) => {
    const id = await savePreset(form(), undefined, store.generationPresetRepository, memoryKeyStore());
    const keys = memoryKeyStore({ [id]: "sk-old" });
    await expect(
      savePreset(form({ id, name: "", generationKey }), id, store.generationPresetRepository, keys),
    ).rejects.toMatchObject({ issues: [expect.objectContaining({ message: "Name is required" })] });
    expect(storedRow(id)).toMatchObject({ name: "Local" });
    expect([...keys.entries]).toEqual([[id, "sk-old"]]);
  });

  it.each([
    ["a new key", "sk-new"],
    ["an emptied key", ""],
  ])("puts the old key back when the database refuses an edit with %s", async (_case, generationKey) => {
    const id = await savePreset(form(), undefined, store.generationPresetRepository, memoryKeyStore());
    const keys = memoryKeyStore({ [id]: "sk-old" });
    host.connection().exec(
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON generation_presets BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
    );
    await expect(
      savePreset(form({ id, name: "Renamed", generationKey }), id, store.generationPresetRepository, keys),
    ).rejects.toThrow("database or disk is full");
    expect(storedRow(id)).toMatchObject({ name: "Local" });
    expect([...keys.entries]).toEqual([[id, "sk-old"]]);
  });

  it("saves a new preset without a key where there is no credential store, but reports it for anything stored", async () => {
    const keys = unavailableKeyStore("No credential store");
    const id = await savePreset(form({ generationKey: "" }), undefined, store.generationPresetRepository, keys);
    expect(storedRow(id)).toMatchObject({ name: "Local", generation_key: null });

    await expect(
      savePreset(form({ name: "Keyed", generationKey: "sk-new" }), undefined, store.generationPresetRepository, keys),
    ).rejects.toThrow("No credential store");
    // An existing preset may still have a key stored, which an empty field must remove.
    await expect(
      savePreset(form({ id, name: "Renamed", generationKey: "" }), id, store.generationPresetRepository, keys),
    ).rejects.toThrow("No credential store");
    expect(host.connection().prepare("SELECT name FROM generation_presets").pluck().all()).toEqual(["Local"]);
  });

  it("saves an edited preset whose key could not be read, leaving the credential store alone", async () => {
    const id = await savePreset(form(), undefined, store.generationPresetRepository, memoryKeyStore());
    const keys = memoryKeyStore({ [id]: "sk-kept" });
    const locked = { ...keys, get: () => Promise.reject(new Error("The keyring is locked")) };
    const { form: loaded, storedKey } = await loadPresetForm(id, store.generationPresetRepository, locked);
    expect(loaded).toMatchObject({ generationKey: null });
    expect(storedKey).toBe("unreadable");

    await savePreset({ ...loaded, name: "Renamed" }, id, store.generationPresetRepository, locked, storedKey);
    expect(storedRow(id)).toMatchObject({ name: "Renamed", generation_key: null });
    expect([...keys.entries]).toEqual([[id, "sk-kept"]]);

    const absent = unavailableKeyStore("No credential store");
    const edited = await loadPresetForm(id, store.generationPresetRepository, absent);
    await savePreset({ ...edited.form, name: "Again" }, id, store.generationPresetRepository, absent, edited.storedKey);
    expect(storedRow(id)).toMatchObject({ name: "Again", generation_key: null });
    // A typed key still has to reach the credential store, and nothing is saved when it cannot.
    await expect(
      savePreset({ ...edited.form, name: "Keyed", generationKey: "sk-new" }, id, store.generationPresetRepository, absent, edited.storedKey),
    ).rejects.toThrow("No credential store");
    expect(storedRow(id)).toMatchObject({ name: "Again", generation_key: null });
  });

  it("keeps record and key together when the credential store fails", async () => {
    const failing = { ...memoryKeyStore(), set: () => Promise.reject(new Error("The keyring is locked")) };
    await expect(
      savePreset(form({ generationKey: "sk-new" }), undefined, store.generationPresetRepository, failing),
    ).rejects.toThrow("The keyring is locked");
    expect(host.connection().prepare("SELECT count(*) FROM generation_presets").pluck().get()).toBe(0);

    const id = await store.generationPresetRepository.create({ ...form(), generationKey: "sk-legacy" });
    const { form: loaded } = await loadPresetForm(id, store.generationPresetRepository, failing);
    await expect(
      savePreset({ ...loaded, name: "Renamed" }, id, store.generationPresetRepository, failing),
    ).rejects.toThrow("The keyring is locked");
    expect(storedRow(id)).toMatchObject({ name: "Local", generation_key: "sk-legacy" });
  });

  it("fails for an unknown id with the repository's text", async () => {
    await expect(loadPresetForm("missing0001", store.generationPresetRepository, memoryKeyStore())).rejects.toThrow(
      "Generation preset not found",
    );
  });
});
