// A local stand-in for the product's online services: the account API (user-name sign-in, session,
// sign-out, account, usage, hosted key connect and revoke, feedback, character and lore downloads)
// on 127.0.0.1, with the hosted generation service played by a model server of its own. It plays
// back scripted failures per route and records every request as it arrived.
import { randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { startModelServer } from "./model-server.mjs";
import { recordRequest } from "./request-log.mjs";

export const PAGE_ORIGIN = "calvora-app://localhost";

const DEFAULT_USER = {
  username: "reader",
  password: "correct horse",
  name: "Reader",
  email: "reader@example.com",
  emailVerified: true,
  createdAt: "2025-01-05T12:00:00.000Z",
  tier: "basic",
};

// Credentialed requests need the exact origin echoed and an explicit yes; other origins get no CORS
// headers at all, so a page elsewhere cannot read the answers.
function corsHeaders(request, allowedOrigins) {
  const origin = request.headers.origin;
  if (origin === undefined || !allowedOrigins.includes(origin)) return {};
  return {
    "access-control-allow-origin": origin,
    "access-control-allow-credentials": "true",
    "access-control-allow-methods": "GET, POST, OPTIONS",
    "access-control-allow-headers": request.headers["access-control-request-headers"] ?? "authorization, content-type",
    vary: "Origin",
  };
}

function bearerToken(request) {
  const header = request.headers.authorization;
  return typeof header === "string" && header.startsWith("Bearer ") ? header.slice("Bearer ".length) : undefined;
}

/** Which scripted route a request belongs to, or undefined. */
function routeOf(method, path) {
  const routes = [
    ["POST", /^\/api\/auth\/sign-in\/username$/, "sign-in"],
    ["GET", /^\/api\/auth\/get-session$/, "get-session"],
    ["POST", /^\/api\/auth\/sign-out$/, "sign-out"],
    ["GET", /^\/account$/, "account"],
    ["GET", /^\/account\/usage$/, "usage"],
    ["POST", /^\/keys\/connect$/, "connect"],
    ["POST", /^\/keys\/revoke$/, "revoke"],
    ["POST", /^\/feedback$/, "feedback"],
    ["GET", /^\/character\/[^/]+\/export\/rpkg$/, "character"],
    ["GET", /^\/lore\/[^/]+\/export$/, "lore"],
  ];
  return routes.find(([m, pattern]) => m === method && pattern.test(path))?.[2];
}

/**
 * Starts the double on a free port of 127.0.0.1 with one user (`DEFAULT_USER`, or `user`).
 *
 * `script(route, ...replies)` queues replies for a route ("sign-in", "get-session", "sign-out",
 * "account", "usage", "connect", "revoke", "feedback", "character", "lore"): each is either
 * `{ status, body, headers }` (a plain answer; objects go as JSON, texts and bytes as they are) or
 * `{ drop: true }`, which closes the connection without an answer. Unscripted requests get the
 * double's own behaviour. `characters` and `lore` map identifiers to download bodies.
 */
export async function startHubServer({ user = DEFAULT_USER, allowedOrigins = [PAGE_ORIGIN] } = {}) {
  const requests = [];
  const queues = new Map();
  const sessions = new Map();
  const keys = new Map();
  const feedback = [];
  const characters = new Map();
  const lore = new Map();
  const state = { usagePercent: 12.5, user: { ...user } };
  const generation = await startModelServer();

  function account() {
    const { username, email, emailVerified, createdAt, tier } = state.user;
    return { username, email, emailVerified, createdAt, inferencePlan: { tier }, internalNote: "not for the page" };
  }

  function sessionOf(request) {
    const token = bearerToken(request);
    return token !== undefined && sessions.has(token) ? token : undefined;
  }

  function sessionUser() {
    const { username, name, email, emailVerified } = state.user;
    return { id: "user-1", username, name, email, emailVerified, image: null };
  }

  // Own behaviour of each route: [status, body].
  function answer(route, request, record, path) {
    const unauthorized = [401, { error: "Unauthorized" }];
    switch (route) {
      case "sign-in": {
        const { username, password } = record.json ?? {};
        if (username !== state.user.username || password !== state.user.password) {
          return [401, { code: "INVALID_USERNAME_OR_PASSWORD", message: "Invalid username or password" }];
        }
        const token = `session-${randomBytes(8).toString("hex")}`;
        sessions.set(token, state.user.username);
        return [200, { redirect: false, token, user: sessionUser() }];
      }
      case "get-session": {
        const token = sessionOf(request);
        if (token === undefined) return [200, null];
        const expiresAt = new Date(Date.now() + 3600_000).toISOString();
        return [200, { session: { id: "session-1", token, userId: "user-1", expiresAt }, user: sessionUser() }];
      }
      case "sign-out": {
        const token = sessionOf(request);
        if (token !== undefined) sessions.delete(token);
        return [200, { success: true }];
      }
      case "account":
        return sessionOf(request) === undefined ? unauthorized : [200, account()];
      case "usage":
        return sessionOf(request) === undefined ? unauthorized : [200, { usagePercent: state.usagePercent }];
      case "connect": {
        if (sessionOf(request) === undefined) return unauthorized;
        const installId = record.json?.installId;
        if (typeof installId !== "string" || installId === "") return [400, { error: "installId is required" }];
        if (!keys.has(installId)) keys.set(installId, `hub-key-${randomBytes(6).toString("hex")}`);
        return [200, { apiKey: keys.get(installId) }];
      }
      case "revoke": {
        if (sessionOf(request) === undefined) return unauthorized;
        keys.delete(record.json?.installId);
        return [204, undefined];
      }
      case "feedback":
        feedback.push(record.json);
        return [200, { ok: true }];
      case "character": {
        const id = path.split("/")[2];
        return characters.has(id) ? [200, characters.get(id)] : [404, { error: "Not found" }];
      }
      case "lore": {
        const id = path.split("/")[2];
        return lore.has(id) ? [200, lore.get(id)] : [404, { error: "Not found" }];
      }
    }
    return [404, { error: `No route for ${record.method} ${path}` }];
  }

  function send(response, headers, status, body, extraHeaders = {}) {
    if (body === undefined) {
      response.writeHead(status, { ...headers, ...extraHeaders });
      response.end();
      return;
    }
    const bytes = Buffer.isBuffer(body) || body instanceof Uint8Array;
    const contentType = bytes ? "application/octet-stream" : typeof body === "string" ? "text/plain" : "application/json";
    response.writeHead(status, { ...headers, "content-type": contentType, ...extraHeaders });
    response.end(bytes ? Buffer.from(body) : typeof body === "string" ? body : JSON.stringify(body));
  }

  const server = createServer(async (request, response) => {
    const record = await recordRequest(request);
    const url = new URL(request.url, "http://127.0.0.1");
    requests.push(record);
    const headers = corsHeaders(request, allowedOrigins);

    if (request.method === "OPTIONS") {
      response.writeHead(204, { ...headers, "access-control-max-age": "600" });
      response.end();
      return;
    }

    const route = routeOf(request.method, url.pathname);
    const scripted = route === undefined ? undefined : queues.get(route)?.shift();
    if (scripted?.drop) {
      request.socket.destroy();
      return;
    }
    if (scripted !== undefined) {
      send(response, headers, scripted.status ?? 200, scripted.body, scripted.headers);
      return;
    }
    const [status, answerBody] = answer(route, request, record, url.pathname);
    send(response, headers, status, answerBody);
  });

  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();

  return {
    url: `http://127.0.0.1:${port}`,
    /** The hosted generation service's base URL (an OpenAI-compatible server). */
    generationUrl: `${generation.url}/v1`,
    /** The model server behind the hosted generation service, with its own request log. */
    generation,
    requests,
    feedback,
    characters,
    lore,
    /** Hosted keys handed out, by installation identifier. */
    keys,
    /** Session tokens currently accepted. */
    sessions,
    user: state.user,
    get usagePercent() {
      return state.usagePercent;
    },
    set usagePercent(value) {
      state.usagePercent = value;
    },
    /** Requests of one route, in order of arrival. */
    requestsOf(route) {
      return requests.filter((record) => routeOf(record.method, record.path) === route);
    },
    script(route, ...replies) {
      if (!queues.has(route)) queues.set(route, []);
      queues.get(route).push(...replies);
    },
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(() => resolve()));
      await generation.close();
    },
  };
}

export { DEFAULT_USER };
