// A local OpenAI-compatible model server for tests: answers the model list and chat completions
// (streamed and single) on 127.0.0.1, plays back scripted replies and failures, and records every
// request as it arrived so tests can compare bodies byte for byte.
import { createServer } from "node:http";
import { recordRequest } from "./request-log.mjs";

const DEFAULT_MODELS = [
  { id: "test-model", name: "Test Model" },
  { id: "other-model" },
];

const DEFAULT_USAGE = { prompt_tokens: 11, completion_tokens: 7, total_tokens: 18 };

// Browsers only let a page read the response headers named here; the retry headers steer the
// client's waits, so they must be readable across origins.
const EXPOSED_HEADERS = "retry-after, retry-after-ms";

function corsHeaders(request) {
  return {
    "access-control-allow-origin": request.headers.origin ?? "*",
    "access-control-allow-methods": "GET, POST, OPTIONS",
    "access-control-allow-headers": request.headers["access-control-request-headers"] ?? "authorization, content-type",
    "access-control-expose-headers": EXPOSED_HEADERS,
    vary: "Origin",
  };
}

function pieces(value) {
  if (value === undefined) return [];
  return Array.isArray(value) ? value : [value];
}

/** The text a reply carries: scripted, else the first allowed choice for a schema request, else a greeting. */
function replyText(reply, requestJson) {
  if (reply.choice !== undefined) return JSON.stringify({ result: reply.choice });
  if (reply.text !== undefined) return pieces(reply.text);
  const allowed = requestJson?.response_format?.json_schema?.schema?.properties?.result?.enum;
  if (Array.isArray(allowed)) return JSON.stringify({ result: allowed[0] });
  return "Hello there.";
}

function chunkBase(model) {
  return { id: "chatcmpl-test", object: "chat.completion.chunk", created: 1700000000, model };
}

function streamChunks(reply, requestJson) {
  const model = requestJson?.model ?? "";
  const reasoningKey = reply.reasoningKey ?? "reasoning_content";
  const finishReason = reply.finishReason === undefined ? "stop" : reply.finishReason;
  const usage = reply.usage === undefined ? DEFAULT_USAGE : reply.usage;
  const chunks = [{ ...chunkBase(model), choices: [{ index: 0, delta: { role: "assistant", content: "" }, finish_reason: null }] }];
  for (const piece of pieces(reply.reasoning)) {
    chunks.push({ ...chunkBase(model), choices: [{ index: 0, delta: { [reasoningKey]: piece }, finish_reason: null }] });
  }
  for (const piece of pieces(replyText(reply, requestJson))) {
    chunks.push({ ...chunkBase(model), choices: [{ index: 0, delta: { content: piece }, finish_reason: null }] });
  }
  if (finishReason !== null) {
    chunks.push({ ...chunkBase(model), choices: [{ index: 0, delta: {}, finish_reason: finishReason }] });
  }
  if (usage !== null) {
    chunks.push({ ...chunkBase(model), choices: [], usage });
  }
  return chunks;
}

function singleReply(reply, requestJson) {
  const message = { role: "assistant", content: pieces(replyText(reply, requestJson)).join("") };
  if (reply.reasoning !== undefined) {
    message[reply.reasoningKey ?? "reasoning_content"] = pieces(reply.reasoning).join("");
  }
  const body = {
    id: "chatcmpl-test",
    object: "chat.completion",
    created: 1700000000,
    model: requestJson?.model ?? "",
    choices: [{ index: 0, message, finish_reason: reply.finishReason === undefined ? "stop" : reply.finishReason }],
  };
  const usage = reply.usage === undefined ? DEFAULT_USAGE : reply.usage;
  if (usage !== null) body.usage = usage;
  return body;
}

function sendPlain(response, headers, status, body, extraHeaders = {}) {
  const text = body === undefined ? "" : typeof body === "string" ? body : JSON.stringify(body);
  const contentType = typeof body === "string" || body === undefined ? "text/plain" : "application/json";
  response.writeHead(status, { ...headers, "content-type": contentType, ...extraHeaders });
  response.end(text);
}

/**
 * Starts the server on a free port of 127.0.0.1.
 *
 * Completion replies are taken from the script in order; with none left, every request gets the
 * default reply. A reply may give `status`/`body`/`headers` (a plain answer, typically a failure),
 * `chunks` (raw event data: objects are sent as JSON, texts as they are), or `text`, `reasoning`,
 * `reasoningKey`, `choice`, `finishReason` (null: none) and `usage` (null: none); `hang` keeps a
 * stream open after its chunks until the client goes away; `hold` sends only that many chunks at
 * first and the rest as `release` lets them go; `holdHead` sends nothing at all, not even the
 * status and headers, until the first `release`. Replies with `route: "models"` answer the model
 * list instead (`models`, or `status`/`body`).
 */
export async function startModelServer({ models = DEFAULT_MODELS } = {}) {
  const requests = [];
  const queues = { completions: [], models: [] };
  const open = new Set();
  // Streams scripted with `hold`, oldest first, whose remaining chunks wait for `release`.
  const held = [];

  function sendChunks(stream, count) {
    if (!stream.response.headersSent) stream.response.writeHead(200, stream.head);
    for (const chunk of stream.chunks.splice(0, count)) {
      stream.response.write(`data: ${typeof chunk === "string" ? chunk : JSON.stringify(chunk)}\n\n`);
    }
    if (stream.chunks.length > 0 || stream.reply.hang) return;
    if (held[0] === stream) held.shift();
    if (stream.reply.done !== false) stream.response.write("data: [DONE]\n\n");
    stream.response.end();
  }

  const server = createServer(async (request, response) => {
    const record = await recordRequest(request);
    const url = new URL(request.url, "http://127.0.0.1");
    requests.push(record);
    const headers = corsHeaders(request);

    if (request.method === "OPTIONS") {
      response.writeHead(204, { ...headers, "access-control-max-age": "600" });
      response.end();
      return;
    }

    if (request.method === "GET" && url.pathname.endsWith("/models")) {
      const reply = queues.models.shift() ?? {};
      if (reply.status !== undefined) {
        sendPlain(response, headers, reply.status, reply.body, reply.headers);
        return;
      }
      sendPlain(response, headers, 200, { object: "list", data: reply.models ?? models });
      return;
    }

    if (request.method === "POST" && url.pathname.endsWith("/chat/completions")) {
      const reply = queues.completions.shift() ?? {};
      if (reply.status !== undefined) {
        sendPlain(response, headers, reply.status, reply.body, reply.headers);
        return;
      }
      if (record.json?.stream !== true) {
        sendPlain(response, headers, 200, singleReply(reply, record.json), reply.headers);
        return;
      }
      const head = { ...headers, "content-type": "text/event-stream", "cache-control": "no-cache", ...reply.headers };
      const stream = { reply, response, head, chunks: reply.chunks ?? streamChunks(reply, record.json) };
      open.add(response);
      response.on("close", () => {
        open.delete(response);
        if (held.includes(stream)) held.splice(held.indexOf(stream), 1);
      });
      if (reply.hold !== undefined || reply.holdHead) held.push(stream);
      // A held head keeps the client waiting for any answer at all.
      if (!reply.holdHead) sendChunks(stream, reply.hold ?? Infinity);
      return;
    }

    sendPlain(response, headers, 404, { error: { message: `No route for ${request.method} ${url.pathname}` } });
  });

  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();

  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    /** The recorded chat-completion requests, in order of arrival. */
    get completions() {
      return requests.filter((r) => r.method === "POST" && r.path.endsWith("/chat/completions"));
    },
    /** How many streamed replies are still open: a client that went away has closed its own. */
    get openStreams() {
      return open.size;
    },
    /** Sends the next `count` held-back chunks (all by default) of the oldest held stream, after its head if that was held. */
    release(count = Infinity) {
      if (held.length === 0) throw new Error("No stream is holding chunks back");
      sendChunks(held[0], count);
    },
    script(...replies) {
      for (const reply of replies) {
        queues[reply.route === "models" ? "models" : "completions"].push(reply);
      }
    },
    close() {
      for (const response of open) response.destroy();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
