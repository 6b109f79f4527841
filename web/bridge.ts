// The page's only way to reach the host: named commands with JSON or raw-byte arguments, and host
// events delivered to registered callbacks.
import { unzlibSync } from "fflate";
import { decodeBase64, encodeBase64 } from "./base64";

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array | number[];

export interface InvokeOptions {
  headers?: Record<string, string>;
}

/** What a "plugin:event|listen" handler receives. */
export interface HostEvent<T> {
  event: string;
  id: number;
  payload: T;
}

/** The message-channel reply: `body` is JSON, a text, or base64 for bytes. */
interface ChannelReply {
  status: "ok" | "error";
  kind: "json" | "text" | "bytes";
  body: unknown;
}

export interface ChannelMessage {
  command: string;
  key: string;
  payloadKind: "json" | "bytes";
  payload: unknown;
  headers: Record<string, string>;
}

/** The parts of the page's window the bridge uses; tests hand in their own. */
export interface BridgeHost {
  __calvoraIpc?: { readonly key: string };
  __calvoraRunCallback?: (id: number, payload: unknown) => void;
  webkit?: { messageHandlers?: { calvoraIpc?: { postMessage(message: ChannelMessage): Promise<unknown> } } };
}

export interface BridgeOptions {
  host: BridgeHost;
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  console?: Pick<Console, "warn">;
  setTimeout?: (handler: () => void, ms: number) => unknown;
  getRandomValues?: (array: Uint32Array) => Uint32Array;
}

export interface Bridge {
  invoke<T>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T>;
  transformCallback<T>(callback: (payload: T) => void, once?: boolean): number;
  listen<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<number>;
}

const CALL_URL = "calvora-ipc://localhost/";
const RETRY_MS = 50;

/** The serialisation hook: an object with it travels as the hook's result. */
interface IpcSerializable {
  toIpc(): unknown;
}

function hasIpcHook(value: unknown): value is IpcSerializable {
  return typeof value === "object" && value !== null && typeof (value as Partial<IpcSerializable>).toIpc === "function";
}

function rawBytes(args: InvokeArgs): Uint8Array | undefined {
  if (args instanceof ArrayBuffer) return new Uint8Array(args);
  if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
  if (Array.isArray(args)) return Uint8Array.from(args);
  return undefined;
}

function convertValue(_key: string, value: unknown): unknown {
  if (hasIpcHook(value)) return value.toIpc();
  if (value instanceof Map) return Object.fromEntries(value);
  if (value instanceof Uint8Array) return Array.from(value);
  if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
  return value;
}

/** Named arguments as JSON text, converted on the way (Map, bytes, the serialisation hook). */
function serializeArgs(args: Record<string, unknown>): string {
  return JSON.stringify(args, convertValue);
}

/** The reply body as sent: large bodies come compressed (the webview moves bodies in small pieces at a cost each). */
async function responseBytes(response: Response): Promise<Uint8Array> {
  const bytes = new Uint8Array(await response.arrayBuffer());
  if (response.headers.get("Calvora-Body-Encoding") !== "deflate") return bytes;
  const size = Number(response.headers.get("Calvora-Body-Size"));
  return unzlibSync(bytes, Number.isSafeInteger(size) && size >= 0 ? { out: new Uint8Array(size) } : undefined);
}

async function readResponse(response: Response): Promise<unknown> {
  const type = response.headers.get("Content-Type") ?? "";
  const bytes = await responseBytes(response);
  if (type.startsWith("application/json")) return JSON.parse(new TextDecoder().decode(bytes));
  if (type.startsWith("text/plain")) return new TextDecoder().decode(bytes);
  return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength
    ? bytes.buffer
    : bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
}

function readChannelReply(reply: unknown): { ok: boolean; value: unknown } {
  const parsed = (typeof reply === "string" ? JSON.parse(reply) : reply) as ChannelReply;
  const value = parsed.kind === "bytes" ? decodeBase64(String(parsed.body)).buffer : parsed.body;
  return { ok: parsed.status === "ok", value };
}

interface Request {
  command: string;
  key: string;
  body: Uint8Array | string;
  contentType: "application/octet-stream" | "application/json";
  headers: Record<string, string>;
}

export function createBridge(options: BridgeOptions): Bridge {
  const { host } = options;
  const warn = options.console ?? console;
  const later = options.setTimeout ?? ((handler: () => void, ms: number) => setTimeout(handler, ms));
  const random = options.getRandomValues ?? ((array: Uint32Array) => crypto.getRandomValues(array));
  const callbacks = new Map<number, (payload: unknown) => void>();
  let useChannel = false;

  host.__calvoraRunCallback = (id, payload) => {
    const callback = callbacks.get(id);
    if (callback) callback(payload);
    else warn.warn(`[calvora] no callback ${id}; the page was probably reloaded, so the host's answer is dropped`);
  };

  function transformCallback<T>(callback: (payload: T) => void, once = false): number {
    const id = new Uint32Array(1);
    do random(id);
    while (callbacks.has(id[0]));
    const identifier = id[0];
    callbacks.set(identifier, (payload) => {
      if (once) callbacks.delete(identifier);
      callback(payload as T);
    });
    return identifier;
  }

  async function sendOverScheme(request: Request): Promise<{ ok: boolean; value: unknown }> {
    const response = await options.fetch(CALL_URL + encodeURIComponent(request.command), {
      method: "POST",
      body: request.body as BodyInit,
      headers: {
        ...request.headers,
        "Content-Type": request.contentType,
        "Calvora-Invoke-Key": request.key,
        "Calvora-Accept-Body-Encoding": "deflate",
      },
    });
    const value = await readResponse(response);
    return { ok: response.headers.get("Calvora-Ipc-Status") === "ok", value };
  }

  async function sendOverChannel(request: Request): Promise<{ ok: boolean; value: unknown }> {
    const channel = host.webkit?.messageHandlers?.calvoraIpc;
    if (!channel) throw new Error("The command bridge is not available");
    const bytes = request.body instanceof Uint8Array;
    const reply = await channel.postMessage({
      command: request.command,
      key: request.key,
      payloadKind: bytes ? "bytes" : "json",
      payload: bytes ? encodeBase64(request.body as Uint8Array) : JSON.parse(request.body as string),
      headers: request.headers,
    });
    return readChannelReply(reply);
  }

  async function send(request: Request): Promise<{ ok: boolean; value: unknown }> {
    if (!useChannel) {
      try {
        return await sendOverScheme(request);
      } catch (error) {
        // Calls in flight when the scheme failed land here too; warn only once.
        if (!useChannel) {
          useChannel = true;
          warn.warn("[calvora] the call scheme failed, using the message channel from now on:", error);
        }
      }
    }
    return sendOverChannel(request);
  }

  function whenReady(): Promise<string> {
    return new Promise((resolve) => {
      const attempt = () => {
        const ipc = host.__calvoraIpc;
        if (ipc) resolve(ipc.key);
        else later(attempt, RETRY_MS);
      };
      attempt();
    });
  }

  function invoke<T>(command: string, args: InvokeArgs = {}, invokeOptions: InvokeOptions = {}): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const settle = (ok: boolean, value: unknown) => {
        callbacks.delete(callbackId);
        callbacks.delete(errorId);
        if (ok) resolve(value as T);
        else reject(value);
      };
      const callbackId = transformCallback((value) => settle(true, value), true);
      const errorId = transformCallback((value) => settle(false, value), true);

      let body: Uint8Array | string;
      let contentType: Request["contentType"];
      try {
        const bytes = rawBytes(args);
        body = bytes ?? serializeArgs(args as Record<string, unknown>);
        contentType = bytes ? "application/octet-stream" : "application/json";
      } catch (error) {
        settle(false, error);
        return;
      }
      const headers = {
        ...invokeOptions.headers,
        "Calvora-Callback": String(callbackId),
        "Calvora-Error": String(errorId),
      };
      whenReady()
        .then((key) => send({ command, key, body, contentType, headers }))
        .then(
          ({ ok, value }) => settle(ok, value),
          (error: unknown) => settle(false, error),
        );
    });
  }

  async function listen<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<number> {
    const handlerId = transformCallback(handler);
    return invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
  }

  return { invoke, transformCallback, listen };
}

let pageBridge: Bridge | undefined;

function bridge(): Bridge {
  pageBridge ??= createBridge({
    host: globalThis as unknown as BridgeHost,
    fetch: (url, init) => globalThis.fetch(url, init),
  });
  return pageBridge;
}

export function invoke<T>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  return bridge().invoke<T>(command, args, options);
}

export function transformCallback<T>(callback: (payload: T) => void, once = false): number {
  return bridge().transformCallback(callback, once);
}

export function listen<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<number> {
  return bridge().listen(event, handler);
}
