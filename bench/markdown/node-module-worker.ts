// A module Web Worker for Node: the worker's source is bundled as the page build would bundle it and
// runs on a thread of its own, so a parse that never ends holds that thread only and `terminate` really
// stops it, as in the program.
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Worker as Thread } from "node:worker_threads";

// What the worker's global scope offers the worker: `self.onmessage` and `self.postMessage`.
const PRELUDE = `import { parentPort } from "node:worker_threads";
globalThis.self = globalThis;
self.postMessage = (data) => parentPort.postMessage(data);
parentPort.on("message", (data) => self.onmessage?.({ data }));
`;

// The benchmark runs from the page's folder (run.sh), whose packages hold the page's own bundler. It
// runs as a program of its own: its library refuses the test runner's document environment.
const pageRoot = process.cwd();
const bundler = join(pageRoot, "node_modules/.bin/esbuild");

// The test runner serves the page's modules as if from a web server: a worker's address is then a
// path under the page's folder.
function sourcePath(source: URL): string {
  return source.protocol === "file:" ? fileURLToPath(source) : join(pageRoot, decodeURIComponent(source.pathname));
}

const bundles = new Map<string, URL>();
const bundleDir = mkdtempSync(join(tmpdir(), "calvora-worker-"));

function bundled(source: URL): URL {
  let file = bundles.get(source.href);
  if (file === undefined) {
    const code = execFileSync(bundler, [sourcePath(source), "--bundle", "--format=esm", "--platform=browser"], { encoding: "utf8" });
    const path = join(bundleDir, `worker-${bundles.size}.mjs`);
    writeFileSync(path, PRELUDE + code);
    file = pathToFileURL(path);
    bundles.set(source.href, file);
  }
  return file;
}

export class NodeModuleWorker {
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: { message: string }) => void) | null = null;
  private readonly thread: Thread;

  constructor(source: URL | string) {
    this.thread = new Thread(bundled(new URL(source)));
    this.thread.on("message", (data) => this.onmessage?.({ data }));
    this.thread.on("error", (error) => this.onerror?.({ message: error.message }));
    // A worker left idle does not keep the benchmark's process alive.
    this.thread.unref();
  }

  postMessage(data: unknown): void {
    this.thread.postMessage(data);
  }

  terminate(): void {
    void this.thread.terminate();
  }
}
