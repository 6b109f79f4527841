// Drives the real program through WebKitWebDriver: each session gets a fresh profile (HOME and XDG
// directories) so tests never share a database, log or web storage.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, existsSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

export const repoRoot = resolve(import.meta.dirname, "../..");
export const programPath = process.env.CALVORA_BINARY ?? join(repoRoot, "build/native/src/shell/calvora");
export const artifactsDir = join(repoRoot, "build/e2e-artifacts");
export const pageOrigin = "calvora-app://localhost";
const driverPath = process.env.WEBKIT_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";

export function makeProfile() {
  const root = mkdtempSync(join(tmpdir(), "calvora-e2e-"));
  const dirs = {
    root,
    home: join(root, "home"),
    config: join(root, "config"),
    data: join(root, "data"),
    cache: join(root, "cache"),
    state: join(root, "state"),
    runtime: join(root, "runtime"),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  return {
    ...dirs,
    env: {
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      XDG_STATE_HOME: dirs.state,
      // The single-instance socket lives here: each profile is its own user session.
      XDG_RUNTIME_DIR: dirs.runtime,
      // Credentials go to libsecret's own encrypted file in the profile, never to the user's keyring.
      SECRET_BACKEND: "file",
      SECRET_FILE_TEST_PATH: join(root, "keyring"),
      SECRET_FILE_TEST_PASSWORD: "test-only-password",
      // The product's services are never reached from a test: unless it points them at its own
      // double, they lead to a closed local port.
      CALVORA_HUB_API_URL: "http://127.0.0.1:9",
      CALVORA_HUB_GENERATION_URL: "http://127.0.0.1:9/v1",
      CALVORA_HUB_SITE_URL: "http://127.0.0.1:9",
    },
    appConfigDir: join(dirs.config, "com.calvora.Calvora"),
    logFile: join(dirs.state, "com.calvora.Calvora", "Calvora.log"),
    readLog() {
      return existsSync(this.logFile) ? readFileSync(this.logFile, "utf8") : "";
    },
  };
}

async function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

class WebDriverError extends Error {}

function groupAlive(groupId) {
  try {
    process.kill(-groupId, 0);
    return true;
  } catch {
    return false;
  }
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json().catch(() => ({}));
  if (!response.ok) {
    const value = json.value ?? {};
    throw new WebDriverError(`${method} ${path}: ${value.error ?? response.status} ${value.message ?? ""}`);
  }
  return json.value;
}

export class Session {
  constructor(base, id, profile, driver, output) {
    this.base = base;
    this.id = id;
    this.profile = profile;
    this.driver = driver;
    this.output = output;
  }

  command(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  /** Runs a function body in the page; `arguments` holds args. */
  execute(script, args = []) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  /** Runs an async function body in the page: its resolved value (or thrown message) comes back. */
  async run(body, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error?.message ?? error) }));`;
    const result = await this.command("POST", "/execute/async", { script, args });
    if (!result.ok) throw new Error(result.error);
    return result.value;
  }

  /**
   * Calls a host command from inside the page the way the page's bridge does, and answers
   * { status, type, body }: JSON and text replies as such, bytes as Base64. `key` "default" sends
   * the run's invoke key, "none" sends none; `accept` goes out as the Accept header when given.
   */
  exchange(command, args = {}, { key = "default", accept } = {}) {
    return this.run(
      `const [command, callArgs, key, accept] = args[0];
      const headers = { "Content-Type": "application/json", "Calvora-Callback": "1", "Calvora-Error": "2" };
      if (key !== "none") headers["Calvora-Invoke-Key"] = key === "default" ? window.__calvoraIpc.key : key;
      if (accept) headers.Accept = accept;
      const response = await fetch("calvora-ipc://localhost/" + encodeURIComponent(command), {
        method: "POST", headers, body: JSON.stringify(callArgs),
      });
      const type = response.headers.get("Content-Type") ?? "";
      let body;
      if (type.startsWith("application/json")) body = await response.json();
      else if (type.startsWith("text/")) body = await response.text();
      else {
        let binary = "";
        for (const byte of new Uint8Array(await response.arrayBuffer())) binary += String.fromCharCode(byte);
        body = btoa(binary);
      }
      return { status: response.headers.get("Calvora-Ipc-Status"), type, body };`,
      [[command, args, key, accept ?? null]],
    );
  }

  /** `exchange` answering { status, body } only. */
  async callHost(command, args = {}, key = "default") {
    const { status, body } = await this.exchange(command, args, { key });
    return { status, body };
  }

  /** Runs one SQL statement on the page's database: a SELECT answers its rows; an error answer throws. */
  async sql(query, values = []) {
    const command = query.trimStart().startsWith("SELECT") ? "plugin:sql|select" : "plugin:sql|execute";
    const answer = await this.callHost(command, { db: "sqlite:data.db", query, values });
    if (answer.status !== "ok") throw new Error(JSON.stringify(answer.body));
    return answer.body;
  }

  /** Runs one SQL select on the page's database through the host and answers its rows. */
  async select(query, values = []) {
    const answer = await this.callHost("plugin:sql|select", { db: "sqlite:data.db", query, values });
    if (answer.status !== "ok") throw new Error(answer.body);
    return answer.body;
  }

  url() {
    return this.command("GET", "/url");
  }

  navigate(url) {
    return this.command("POST", "/url", { url });
  }

  async waitFor(description, check, { timeout = 15000, interval = 100 } = {}) {
    const deadline = Date.now() + timeout;
    let last;
    while (Date.now() < deadline) {
      try {
        last = await check();
        if (last) return last;
      } catch (error) {
        last = error;
      }
      await delay(interval);
    }
    throw new Error(`Timed out waiting for ${description} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
  }

  async screenshot(name) {
    // The webview paints without composited layers, and then the driver's screenshot waits for the
    // view's next paint, which a still page never makes. While it waits, the page repaints one
    // transparent pixel every frame; what is shown does not change.
    await this.execute(`
      const pixel = document.createElement("div");
      pixel.style.cssText = "position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none";
      document.body.append(pixel);
      let even = false;
      const repaint = () => {
        even = !even;
        pixel.style.backgroundColor = even ? "rgba(255, 255, 255, 0)" : "rgba(0, 0, 0, 0)";
        window.__screenshotRepaint = { pixel, frame: requestAnimationFrame(repaint) };
      };
      repaint();`);
    let png;
    try {
      png = await this.command("GET", "/screenshot");
    } finally {
      await this.execute(`
        const { pixel, frame } = window.__screenshotRepaint;
        cancelAnimationFrame(frame);
        pixel.remove();
        delete window.__screenshotRepaint;`);
    }
    mkdirSync(artifactsDir, { recursive: true });
    const path = join(artifactsDir, `${name}.png`);
    writeFileSync(path, Buffer.from(png, "base64"));
    return path;
  }

  async close() {
    try {
      await this.command("DELETE", "");
    } catch {
      // The program may already have ended the session by closing its window.
    }
    // The program closes its window and ends by itself, writing out the page's storage; only what is
    // still running after that is stopped.
    const exited = new Promise((resolveExit) => (this.driver.exitCode !== null ? resolveExit() : this.driver.once("exit", resolveExit)));
    this.driver.kill("SIGTERM");
    await exited;
    const deadline = Date.now() + 10000;
    while (groupAlive(this.driver.pid) && Date.now() < deadline) await delay(50);
    if (groupAlive(this.driver.pid)) process.kill(-this.driver.pid, "SIGKILL");
  }
}

/**
 * Starts the program under WebKitWebDriver with a fresh (or given) profile; `program` may name a wrapper
 * that starts the program in a setting of its own.
 */
export async function launch({ profile = makeProfile(), env = {}, args = [], firstPage = true, program = programPath } = {}) {
  const port = await freePort();
  const output = [];
  // A process group of its own, so that closing the session also ends the program the driver started.
  const driver = spawn(driverPath, [`--port=${port}`, "--host=127.0.0.1"], {
    env: { ...process.env, ...profile.env, ...env },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  driver.stdout.on("data", (chunk) => output.push(chunk.toString()));
  driver.stderr.on("data", (chunk) => output.push(chunk.toString()));
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 15000;
  for (;;) {
    try {
      await request(base, "GET", "/status");
      break;
    } catch (error) {
      if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not start: ${error.message}\n${output.join("")}`);
      await delay(100);
    }
  }
  const created = await request(base, "POST", "/session", {
    capabilities: {
      alwaysMatch: {
        "webkitgtk:browserOptions": { binary: program, args: ["--automation", ...args] },
      },
    },
  }).catch((error) => {
    process.kill(-driver.pid, "SIGTERM");
    throw new Error(`${error.message}\n${output.join("")}`);
  });
  const session = new Session(base, created.sessionId, profile, driver, output);
  await session.waitFor("the page to load", async () => (await session.url()).startsWith(pageOrigin));
  // A test of a start that must fail waits for its own sign instead.
  if (!firstPage) return session;
  // Tests start from a started page: the shell shows before the database has opened, so the page counts
  // as started once its first page is on screen (which needs the database).
  await session.waitFor("the page to start", () => session.execute("return document.getElementById('main') !== null"), {
    timeout: 30000,
  });
  return session;
}

const runningPrograms = new Set();

/** Starts the program directly (no driver); resolves its exit status and output. */
export function runProgram({ profile = makeProfile(), env = {}, args = [] } = {}) {
  const child = spawn(programPath, args, { env: { ...process.env, ...profile.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (chunk) => (stdout += chunk));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolveExit) =>
    child.on("exit", (code, signal) => resolveExit({ code, signal, stdout, stderr })),
  );
  const run = { child, profile, exited };
  runningPrograms.add(run);
  exited.then(() => runningPrograms.delete(run));
  return run;
}

/**
 * Ends what `runProgram` started and is still running. A test that failed half-way must not leave its
 * window to the tests after it, nor keep the test file from ending.
 */
export async function stopLeftoverPrograms() {
  await Promise.all(
    [...runningPrograms].map(({ child, exited }) => {
      child.kill("SIGKILL");
      return exited;
    }),
  );
}
