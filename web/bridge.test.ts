import { strToU8, zlibSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBridge, type BridgeHost, type ChannelMessage, type HostEvent } from "./bridge";

const KEY = "00112233445566778899aabbccddeeff";

interface SentRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

function reply(status: "ok" | "error", body: BodyInit | null, contentType: string): Response {
  return new Response(body, { status: 200, headers: { "Content-Type": contentType, "Calvora-Ipc-Status": status } });
}

function setup(answer: (request: SentRequest) => Response | Promise<Response> = () => reply("ok", "null", "application/json")) {
  const host: BridgeHost = { __calvoraIpc: Object.freeze({ key: KEY }) };
  const sent: SentRequest[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    const request = { url, method: init.method ?? "GET", headers: init.headers as Record<string, string>, body: init.body };
    sent.push(request);
    return answer(request);
  });
  const warn = vi.fn();
  const bridge = createBridge({ host, fetch, console: { warn } });
  return { host, sent, fetch, warn, bridge };
}

function jsonBody(request: SentRequest): unknown {
  return JSON.parse(request.body as string);
}

describe("requests", () => {
  it("posts the percent-encoded command with the key, callback ids and the caller's headers", async () => {
    const { bridge, sent } = setup();
    await bridge.invoke("plugin:sql|select", { db: "sqlite:data.db" }, { headers: { Accept: "application/octet-stream" } });
    expect(sent).toHaveLength(1);
    const [request] = sent;
    expect(request.url).toBe("calvora-ipc://localhost/plugin%3Asql%7Cselect");
    expect(request.method).toBe("POST");
    expect(request.headers).toMatchObject({
      Accept: "application/octet-stream",
      "Content-Type": "application/json",
      "Calvora-Invoke-Key": KEY,
    });
    const callback = Number(request.headers["Calvora-Callback"]);
    const error = Number(request.headers["Calvora-Error"]);
    expect(Number.isInteger(callback) && Number.isInteger(error) && callback !== error).toBe(true);
    expect(jsonBody(request)).toEqual({ db: "sqlite:data.db" });
  });

  it("sends an empty object when there are no arguments", async () => {
    const { bridge, sent } = setup();
    await bridge.invoke("get_display");
    expect(sent[0].body).toBe("{}");
  });

  it("converts maps, bytes and objects with the serialisation hook inside the arguments", async () => {
    const { bridge, sent } = setup();
    const picture = new Uint8Array([0, 1, 255]);
    await bridge.invoke("process_image", {
      data: picture.buffer,
      view: new Uint8Array([9, 8]),
      map: new Map<string, unknown>([["a", 1], ["nested", new Map([["b", new Uint8Array([7])]])]]),
      custom: { toIpc: () => ({ replaced: true }), hidden: "not sent" },
      list: [{ toIpc: () => "item" }],
      maxDimension: 512,
    });
    expect(sent[0].headers["Content-Type"]).toBe("application/json");
    expect(jsonBody(sent[0])).toEqual({
      data: [0, 1, 255],
      view: [9, 8],
      map: { a: 1, nested: { b: [7] } },
      custom: { replaced: true },
      list: ["item"],
      maxDimension: 512,
    });
  });

  it.each([
    ["an ArrayBuffer", new Uint8Array([1, 2, 3]).buffer],
    ["a Uint8Array", new Uint8Array([1, 2, 3])],
    ["a view into a larger buffer", new Uint8Array([0, 1, 2, 3, 4]).subarray(1, 4)],
    ["a plain number array", [1, 2, 3]],
  ])("sends %s as the raw body", async (_what, args) => {
    const { bridge, sent } = setup();
    await bridge.invoke("plugin:fs|write_file", args, { headers: { path: "%2Ftmp%2Fx" } });
    expect(sent[0].headers["Content-Type"]).toBe("application/octet-stream");
    expect(sent[0].headers.path).toBe("%2Ftmp%2Fx");
    expect(Array.from(sent[0].body as Uint8Array)).toEqual([1, 2, 3]);
  });
});

describe("replies", () => {
  it.each([
    ["JSON", reply("ok", '[1,{"a":null}]', "application/json"), [1, { a: null }]],
    ["text", reply("ok", "plain words", "text/plain; charset=utf-8"), "plain words"],
  ])("reads a %s reply by its content type", async (_what, response, expected) => {
    const { bridge } = setup(() => response);
    await expect(bridge.invoke("x")).resolves.toEqual(expected);
  });

  it("reads any other content type as an ArrayBuffer", async () => {
    const { bridge } = setup(() => reply("ok", new Uint8Array([82, 73, 70, 70]), "application/octet-stream"));
    const result = await bridge.invoke<ArrayBuffer>("process_image", { data: [], maxDimension: 1 });
    expect(result).toBeInstanceOf(ArrayBuffer);
    expect(Array.from(new Uint8Array(result))).toEqual([82, 73, 70, 70]);
  });

  function compressed(body: Uint8Array, contentType: string, declaredSize = body.byteLength): Response {
    return new Response(zlibSync(body), {
      status: 200,
      headers: {
        "Content-Type": contentType,
        "Calvora-Ipc-Status": "ok",
        "Calvora-Body-Encoding": "deflate",
        "Calvora-Body-Size": String(declaredSize),
      },
    });
  }

  it("asks for large bodies compressed", async () => {
    const { bridge, sent } = setup();
    await bridge.invoke("plugin:sql|select", { db: "sqlite:data.db" });
    expect(sent[0].headers["Calvora-Accept-Body-Encoding"]).toBe("deflate");
  });

  it.each([
    ["JSON", strToU8('[{"text":"é ✓"}]'), "application/json", [{ text: "é ✓" }]],
    ["text", strToU8("plain é ✓"), "text/plain; charset=utf-8", "plain é ✓"],
  ])("inflates a compressed %s reply", async (_what, body, contentType, expected) => {
    const { bridge } = setup(() => compressed(body, contentType));
    await expect(bridge.invoke("x")).resolves.toEqual(expected);
  });

  it("inflates compressed bytes into an ArrayBuffer of exactly their length", async () => {
    const bytes = Uint8Array.from({ length: 5000 }, (_, index) => index % 7);
    const { bridge } = setup(() => compressed(bytes, "application/octet-stream"));
    const result = await bridge.invoke<ArrayBuffer>("plugin:fs|read_file", { path: "/tmp/x" });
    expect(result).toBeInstanceOf(ArrayBuffer);
    expect(new Uint8Array(result)).toEqual(bytes);
  });

  it("inflates a compressed reply whose length header is missing or wrong", async () => {
    const body = strToU8('"whole"');
    const { bridge } = setup(() => compressed(body, "application/json", -1));
    await expect(bridge.invoke("x")).resolves.toBe("whole");
  });

  it("rejects a compressed reply that does not inflate", async () => {
    const { bridge } = setup(
      () =>
        new Response(new Uint8Array([1, 2, 3, 4, 5, 6]), {
          headers: { "Content-Type": "application/json", "Calvora-Ipc-Status": "ok", "Calvora-Body-Encoding": "deflate" },
        }),
    );
    await expect(bridge.invoke("x")).rejects.toBeInstanceOf(Error);
  });

  it("rejects with the host's error text", async () => {
    const text = "Command plugin:window|set_title not allowed by ACL";
    const { bridge } = setup(() => reply("error", text, "text/plain; charset=utf-8"));
    await expect(bridge.invoke("plugin:window|set_title")).rejects.toBe(text);
  });

  it("settles overlapping calls each with its own reply", async () => {
    const { bridge } = setup(async (request) => {
      const command = decodeURIComponent(request.url.slice("calvora-ipc://localhost/".length));
      if (command === "slow") await new Promise((resolve) => setTimeout(resolve, 5));
      return reply("ok", JSON.stringify(command), "application/json");
    });
    await expect(Promise.all([bridge.invoke("slow"), bridge.invoke("fast")])).resolves.toEqual(["slow", "fast"]);
  });
});

describe("before the bridge is ready", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("waits and retries every 50 ms until the key is there", async () => {
    const { bridge, host, fetch } = setup();
    delete host.__calvoraIpc;
    const result = bridge.invoke("get_display");
    await vi.advanceTimersByTimeAsync(120);
    expect(fetch).not.toHaveBeenCalled();
    // Attempts run at 0, 50, 100, 150 ms: the key set at 120 ms is found at 150 ms.
    host.__calvoraIpc = { key: KEY };
    await vi.advanceTimersByTimeAsync(29);
    expect(fetch).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch.mock.calls[0][1].headers).toMatchObject({ "Calvora-Invoke-Key": KEY });
    await expect(result).resolves.toBeNull();
  });
});

describe("message channel fallback", () => {
  function withChannel(answer: (message: ChannelMessage) => unknown) {
    const context = setup(() => Promise.reject(new TypeError("Load failed")));
    const postMessage = vi.fn(async (message: ChannelMessage) => JSON.stringify(answer(message)));
    context.host.webkit = { messageHandlers: { calvoraIpc: { postMessage } } };
    return { ...context, postMessage };
  }

  it("switches after the first failed request, warns once, and never fetches again", async () => {
    const { bridge, fetch, warn, postMessage } = withChannel(() => ({ status: "ok", kind: "json", body: "x11" }));
    await expect(bridge.invoke("get_display")).resolves.toBe("x11");
    await expect(bridge.invoke("get_display")).resolves.toBe("x11");
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(postMessage).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it("sends the same content and decodes every reply kind", async () => {
    const answers = [
      { status: "ok", kind: "json", body: [1, 2] },
      { status: "ok", kind: "bytes", body: "UklGRg==" },
      { status: "error", kind: "text", body: "database sqlite:x.db not loaded" },
    ];
    const { bridge, postMessage } = withChannel(() => answers.shift());
    await expect(bridge.invoke("plugin:sql|execute", { db: "sqlite:data.db", values: new Map([["a", 1]]) })).resolves.toEqual([1, 2]);
    const bytes = await bridge.invoke<ArrayBuffer>("plugin:fs|write_file", new Uint8Array([0, 1, 255]), { headers: { path: "p" } });
    expect(Array.from(new Uint8Array(bytes))).toEqual([82, 73, 70, 70]);
    await expect(bridge.invoke("plugin:sql|select", {})).rejects.toBe("database sqlite:x.db not loaded");

    const [jsonMessage, bytesMessage] = postMessage.mock.calls.map(([message]) => message);
    expect(jsonMessage).toMatchObject({
      command: "plugin:sql|execute",
      key: KEY,
      payloadKind: "json",
      payload: { db: "sqlite:data.db", values: { a: 1 } },
    });
    expect(bytesMessage).toMatchObject({ payloadKind: "bytes", payload: "AAH/", headers: { path: "p" } });
  });

  it("rejects when there is no channel either", async () => {
    const { bridge } = setup(() => Promise.reject(new TypeError("Load failed")));
    await expect(bridge.invoke("get_display")).rejects.toThrow("The command bridge is not available");
  });
});

describe("host events", () => {
  it("registers the handler and delivers the host's calls to it", async () => {
    const { bridge, host, sent } = setup(() => reply("ok", "3", "application/json"));
    const events: HostEvent<string[]>[] = [];
    await expect(bridge.listen<string[]>("deep-link://new-url", (event) => events.push(event))).resolves.toBe(3);
    const args = jsonBody(sent[0]) as { event: string; target: unknown; handler: number };
    expect(sent[0].url).toBe("calvora-ipc://localhost/plugin%3Aevent%7Clisten");
    expect(args).toMatchObject({ event: "deep-link://new-url", target: { kind: "Any" } });

    const first = { event: "deep-link://new-url", id: 3, payload: ["calvora://import/character/1"] };
    host.__calvoraRunCallback!(args.handler, first);
    host.__calvoraRunCallback!(args.handler, { ...first, payload: ["calvora://import/lore/2"] });
    expect(events.map((event) => event.payload[0])).toEqual(["calvora://import/character/1", "calvora://import/lore/2"]);
  });

  it("drops a call for an unknown callback with a warning", () => {
    const { host, warn } = setup();
    host.__calvoraRunCallback!(12345, {});
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it("forgets a promise's callbacks once it has settled", async () => {
    const { bridge, host, sent, warn } = setup();
    await bridge.invoke("get_display");
    host.__calvoraRunCallback!(Number(sent[0].headers["Calvora-Callback"]), "late");
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it("runs a once callback a single time", () => {
    const { bridge, host, warn } = setup();
    const seen: unknown[] = [];
    const id = bridge.transformCallback((payload) => seen.push(payload), true);
    host.__calvoraRunCallback!(id, 1);
    host.__calvoraRunCallback!(id, 2);
    expect(seen).toEqual([1]);
    expect(warn).toHaveBeenCalledTimes(1);
  });
});
