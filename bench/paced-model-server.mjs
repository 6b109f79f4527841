// A model server for the benchmarks: streams each reply's parts at a steady pace, as a model does.
import { createServer } from "node:http";

/**
 * Starts the server on a free port of 127.0.0.1. `pace` sets how the next replies go: `parts` parts,
 * the text of each from `piece(sent, request)` (the request's number counts from 0), one every
 * `intervalMs`; `onFirst` runs as the first part goes out and `onLast` once the reply has ended.
 */
export function startPacedServer(initial) {
  let pacing = { onFirst: () => undefined, onLast: () => undefined, ...initial };
  let requests = 0;
  const server = createServer((request, response) => {
    const cors = {
      "access-control-allow-origin": request.headers.origin ?? "*",
      "access-control-allow-headers": request.headers["access-control-request-headers"] ?? "content-type",
      "access-control-allow-methods": "POST, OPTIONS",
    };
    if (request.method === "OPTIONS") {
      response.writeHead(204, cors);
      response.end();
      return;
    }
    request.resume();
    const { parts, piece, intervalMs, onFirst, onLast } = pacing;
    const number = requests++;
    request.on("end", () => {
      response.writeHead(200, { ...cors, "content-type": "text/event-stream" });
      const chunk = (body) => response.write(`data: ${JSON.stringify({ id: "c", created: 1, model: "m", ...body })}\n\n`);
      let sent = 0;
      const timer = setInterval(() => {
        if (sent === 0) onFirst();
        if (sent < parts) {
          chunk({ choices: [{ index: 0, delta: { content: piece(sent, number) }, finish_reason: null }] });
          sent += 1;
          return;
        }
        clearInterval(timer);
        chunk({ choices: [{ index: 0, delta: {}, finish_reason: "stop" }] });
        chunk({ choices: [], usage: { prompt_tokens: 1, completion_tokens: parts, total_tokens: parts + 1 } });
        response.end("data: [DONE]\n\n");
        onLast();
      }, intervalMs);
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        server,
        pace(next) {
          pacing = { ...pacing, ...next };
        },
      }),
    ),
  );
}
