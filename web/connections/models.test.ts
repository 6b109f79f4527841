import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { startModelServer, type ModelServer } from "../../tests/servers/model-server.mjs";
import { canListModels, listModels } from "./models";

let server: ModelServer;

beforeEach(async () => {
  server = await startModelServer();
});

afterEach(async () => {
  await server.close();
});

describe("listModels", () => {
  test("reads names, falling back to the id, in the server's order", async () => {
    server.script({
      route: "models",
      models: [{ id: "b-model", name: "B" }, { id: "a-model", name: "" }, { id: "c-model", name: 3 }, { id: "d-model" }],
    });
    expect(await listModels({ baseURL: server.url + "/v1", apiKey: "sk-1" })).toEqual([
      { id: "b-model", name: "B" },
      { id: "a-model", name: "a-model" },
      { id: "c-model", name: "c-model" },
      { id: "d-model", name: "d-model" },
    ]);
    expect(server.requests[0]).toMatchObject({ method: "GET", path: "/v1/models" });
    expect(server.requests[0]!.headers).toMatchObject({ authorization: "Bearer sk-1", "content-type": "application/json" });
  });

  test.each([
    { apiKey: "", authorization: "" },
    { apiKey: undefined, authorization: "" },
  ])("key $apiKey sends an empty authorization header", async ({ apiKey }) => {
    await listModels({ baseURL: server.url, apiKey });
    expect(server.requests[0]!.headers.authorization).toBe("");
  });

  test("a trailing slash is kept", async () => {
    await listModels({ baseURL: server.url + "/v1/" });
    expect(server.requests[0]!.path).toBe("/v1//models");
  });

  test.each([
    { reply: { status: 404 }, message: "Failed to fetch models: 404 Not Found" },
    { reply: { status: 200, body: "not json" }, message: expect.stringContaining("JSON") },
    { reply: { status: 200, body: { data: {} } }, message: "Invalid response format: expected data.data to be an array" },
    { reply: { status: 200, body: null }, message: "Invalid response format: expected data.data to be an array" },
  ])("fails for $reply", async ({ reply, message }) => {
    server.script({ route: "models", ...reply });
    const error = await listModels({ baseURL: server.url }).catch((e: unknown) => e);
    expect((error as Error).message).toEqual(message);
  });
});

describe("canListModels", () => {
  test.each([
    { baseURL: "http://127.0.0.1:8080/v1", can: true },
    { baseURL: "  https://host/v1  ", can: true },
    { baseURL: "localhost:8080", can: true },
    { baseURL: "localhost", can: false },
    { baseURL: "", can: false },
  ])("$baseURL: $can", ({ baseURL, can }) => {
    expect(canListModels(baseURL)).toBe(can);
  });
});
