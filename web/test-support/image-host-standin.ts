// For tests only: the picture command is native code that only the running program has (the
// end-to-end tests use the real one), so a stand-in answers it while SQL and log calls go to the SQL
// stand-in. Its "WebP" is a marker, the bound in two bytes, then the input bytes: a test can see
// which picture went in at which bound. Input that is neither a PNG nor such a reply is refused with
// the host's load error.
import type { InvokeOptions } from "../bridge";
import { standinBridge } from "./sql-host-standin";

export interface ImageCall {
  data: number[];
  maxDimension: unknown;
  accept: string | undefined;
  /** How the picture travelled: as the raw body (the bound in a header) or inside JSON arguments. */
  sent: "bytes" | "json";
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
// Bytes whose Base64 uses both "+" and "/", so an alphabet slip shows.
const REPLY_MARKER = [0xfb, 0xff, 0xbf];
export const LOAD_ERROR = "Image load error: The image format could not be determined";

export const imageHost = {
  calls: [] as ImageCall[],
  /** While set, each call waits for the gate taken in call order; calls without one go straight on. */
  gates: [] as Promise<void>[],
};

export function pngBytes(...payload: number[]): Uint8Array<ArrayBuffer> {
  return new Uint8Array([...PNG_SIGNATURE, ...payload]);
}

/** What the stand-in answers for `input` at `maxDimension`. */
export function standinReply(input: ArrayLike<number>, maxDimension: number): Uint8Array {
  return Uint8Array.from([...REPLY_MARKER, maxDimension >> 8, maxDimension & 0xff, ...Array.from(input)]);
}

const startsWith = (data: number[], prefix: number[]) => prefix.every((byte, index) => data[index] === byte);

/** The picture and bound of a call as the host reads them: the raw body with the bound in a header, or JSON. */
export function pictureCall(args: unknown, options?: InvokeOptions): ImageCall {
  const accept = options?.headers?.Accept;
  const bound = options?.headers?.maxDimension;
  if ((args instanceof Uint8Array || args instanceof ArrayBuffer) && bound !== undefined) {
    return { data: Array.from(new Uint8Array(args)), maxDimension: Number(bound), accept, sent: "bytes" };
  }
  const named = args as Record<string, unknown>;
  const source = named.data as ArrayBuffer | Uint8Array;
  const data = Array.from(source instanceof ArrayBuffer ? new Uint8Array(source) : source);
  return { data, maxDimension: named.maxDimension, accept, sent: "json" };
}

async function processImage(args: unknown, options?: InvokeOptions): Promise<ArrayBuffer> {
  const call = pictureCall(args, options);
  imageHost.calls.push(call);
  await (imageHost.gates.shift() ?? Promise.resolve());
  if (!startsWith(call.data, PNG_SIGNATURE) && !startsWith(call.data, REPLY_MARKER)) throw LOAD_ERROR;
  return standinReply(call.data, call.maxDimension as number).slice().buffer;
}

export const imageHostBridge = {
  invoke<T>(command: string, args?: Record<string, unknown>, options?: InvokeOptions): Promise<T> {
    if (command === "process_image") return processImage(args ?? {}, options) as Promise<T>;
    return standinBridge.invoke<T>(command, args);
  },
};

/** A gate for the next picture call, and the means to open it. */
export function holdNextImageCall(): () => void {
  let open!: () => void;
  imageHost.gates.push(new Promise<void>((resolve) => (open = resolve)));
  return open;
}
