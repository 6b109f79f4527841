import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { startModelServer } from "./model-server.mjs";

const pageOrigin = "calvora-app://localhost";
let server;

before(async () => {
  server = await startModelServer();
});

after(() => server.close());

test("a preflight from the page is allowed with the headers it asks for", async () => {
  const response = await fetch(`${server.url}/v1/chat/completions`, {
    method: "OPTIONS",
    headers: {
      Origin: pageOrigin,
      "Access-Control-Request-Method": "POST",
      "Access-Control-Request-Headers": "authorization,content-type,user-agent",
    },
  });
  assert.equal(response.status, 204);
  assert.equal(response.headers.get("access-control-allow-origin"), pageOrigin);
  assert.equal(response.headers.get("access-control-allow-headers"), "authorization,content-type,user-agent");
  assert.match(response.headers.get("access-control-allow-methods"), /POST/);
});

test("answers carry CORS headers and expose the retry headers", async () => {
  server.script({ status: 429, headers: { "retry-after-ms": "0" } });
  const withOrigin = await fetch(`${server.url}/v1/chat/completions`, { method: "POST", headers: { Origin: pageOrigin }, body: "{}" });
  const without = await fetch(`${server.url}/v1/models`);
  assert.equal(withOrigin.status, 429);
  assert.equal(withOrigin.headers.get("access-control-allow-origin"), pageOrigin);
  assert.match(withOrigin.headers.get("access-control-expose-headers"), /retry-after-ms/);
  assert.equal(without.headers.get("access-control-allow-origin"), "*");
});

test("the model list answers at a doubled slash too", async () => {
  const response = await fetch(`${server.url}/v1//models`);
  assert.deepEqual((await response.json()).data.map((model) => model.id), ["test-model", "other-model"]);
});

test("a schema request is answered with the first allowed text, and its raw body is recorded", async () => {
  const body = JSON.stringify({
    model: "m",
    response_format: { type: "json_schema", json_schema: { schema: { properties: { result: { enum: ["Cy", "Ann"] } } } } },
    messages: [],
  });
  const response = await fetch(`${server.url}/chat/completions`, { method: "POST", body });
  assert.equal((await response.json()).choices[0].message.content, `{"result":"Cy"}`);
  assert.equal(server.requests.at(-1).body, body);
});

test("a streamed reply ends with the usage chunk and [DONE]", async () => {
  server.script({ text: ["a", "b"] });
  const response = await fetch(`${server.url}/chat/completions`, { method: "POST", body: JSON.stringify({ stream: true }) });
  const events = (await response.text()).split("\n\n").filter(Boolean);
  assert.equal(events.at(-1), "data: [DONE]");
  const usageChunk = JSON.parse(events.at(-2).slice("data: ".length));
  assert.deepEqual(usageChunk.choices, []);
  assert.equal(usageChunk.usage.total_tokens, 18);
});

test("a hanging stream stays open until the client leaves", async () => {
  server.script({ text: "partial", hang: true });
  const controller = new AbortController();
  const response = await fetch(`${server.url}/chat/completions`, {
    method: "POST",
    body: JSON.stringify({ stream: true }),
    signal: controller.signal,
  });
  const reader = response.body.getReader();
  const { value } = await reader.read();
  assert.match(new TextDecoder().decode(value), /partial|assistant/);
  controller.abort();
  await assert.rejects(reader.read(), { name: "AbortError" });
});

test("a held stream sends its chunks as they are released, then ends", async () => {
  server.script({ text: ["one", "two", "three"], usage: null, hold: 2 });
  const response = await fetch(`${server.url}/chat/completions`, { method: "POST", body: JSON.stringify({ stream: true }) });
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  let received = "";
  const contents = () => [...received.matchAll(/"content":"(\w+)"/g)].map((match) => match[1]);
  const readUntil = async (done) => {
    while (!done()) received += (await reader.read()).value;
  };
  await readUntil(() => contents().includes("one"));
  server.release(1);
  await readUntil(() => contents().includes("two"));
  assert.deepEqual(contents(), ["one", "two"]);
  server.release();
  while (true) {
    const { value, done } = await reader.read();
    if (done) break;
    received += value;
  }
  assert.deepEqual(contents(), ["one", "two", "three"]);
  assert.ok(received.endsWith("data: [DONE]\n\n"));
  assert.throws(() => server.release(), /No stream is holding/);
});

test("a stream with a held head answers nothing, not even its status, until released; a client may leave before", async () => {
  const post = (signal) => fetch(`${server.url}/chat/completions`, { method: "POST", body: JSON.stringify({ stream: true }), signal });
  const before = server.completions.length;
  const arrived = async (count) => {
    while (server.completions.length < before + count) await delay(5);
  };

  server.script({ text: "left", holdHead: true });
  const leaving = new AbortController();
  const left = post(leaving.signal);
  await arrived(1);
  assert.equal(server.openStreams, 1);
  leaving.abort();
  await assert.rejects(left, { name: "AbortError" });
  while (server.openStreams > 0) await delay(5);
  assert.throws(() => server.release(), /No stream is holding/);

  server.script({ text: "late", usage: null, holdHead: true });
  let answered = false;
  const waiting = post().then((response) => {
    answered = true;
    return response;
  });
  await arrived(2);
  await delay(50);
  assert.equal(answered, false);
  server.release();
  const response = await waiting;
  assert.equal(response.headers.get("content-type"), "text/event-stream");
  const text = await response.text();
  assert.match(text, /"content":"late"/);
  assert.ok(text.endsWith("data: [DONE]\n\n"));
  assert.equal(server.openStreams, 0);
});
