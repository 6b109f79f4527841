/// <reference types="node" />
// For tests only: the host's native dialogs need a person (the end-to-end tests drive the real
// ones), so here each dialog takes the next scripted answer, while the file commands read and write
// real files with the host's rule that only a path a dialog returned may be touched. Every other
// command goes on to the image and SQL stand-ins.
import { appendFileSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import type { InvokeOptions } from "../bridge";
import { imageHostBridge } from "./image-host-standin";

export interface DialogCall {
  command: string;
  options: Record<string, unknown>;
}

export const fileHost = {
  /** The answers of the coming dialogs in order: a path, or null for a cancelled dialog. */
  answers: [] as (string | null)[],
  dialogs: [] as DialogCall[],
  /** While set, every file command is refused with this text. */
  refusal: undefined as string | undefined,
  allowed: new Set<string>(),
  /** Every write in order, for tests that look at how a file was sent. */
  writes: [] as { path: string; size: number; append: boolean; last: boolean }[],
  /** While set, the write of this position in `writes` (counted from 0) fails with this text, as on a full disk. */
  failingWrite: undefined as { at: number; text: string } | undefined,
  reset(): void {
    this.writes = [];
    this.failingWrite = undefined;
    this.answers = [];
    this.dialogs = [];
    this.refusal = undefined;
    this.allowed.clear();
  },
};

function dialog(command: string, args: Record<string, unknown>): string | null {
  fileHost.dialogs.push({ command, options: args.options as Record<string, unknown> });
  if (fileHost.answers.length === 0) throw new Error(`no answer scripted for ${command}`);
  const answer = fileHost.answers.shift() ?? null;
  if (answer !== null) fileHost.allowed.add(answer);
  return answer;
}

function permitted(path: string): void {
  if (fileHost.refusal !== undefined) throw fileHost.refusal;
  if (!fileHost.allowed.has(path)) throw `forbidden path: ${path}`;
}

function readFile(path: string): ArrayBuffer {
  permitted(path);
  try {
    return Uint8Array.from(readFileSync(path)).buffer;
  } catch (error) {
    throw `failed to open file at path: ${path} with error: ${(error as Error).message}`;
  }
}

interface WriteOptions {
  append: boolean;
  staged: boolean;
  last: boolean;
}

// As the host reads the header: anything but JSON naming an option leaves its default (create, replace).
function writeOptions(header: string | undefined): WriteOptions {
  let parsed: Record<string, unknown> | null = null;
  try {
    parsed = JSON.parse(header ?? "") as Record<string, unknown> | null;
  } catch {
    // The defaults.
  }
  const flag = (name: string) => typeof parsed === "object" && parsed !== null && parsed[name] === true;
  return { append: flag("append"), staged: flag("staged"), last: flag("last") };
}

// A staged write goes to this file beside the target until its last piece puts it in place.
const besidePath = (path: string) => join(dirname(path), `.${basename(path)}.part`);

function writeFile(body: unknown, options?: InvokeOptions): null {
  if (!(body instanceof Uint8Array)) throw "unexpected invoke body";
  const path = decodeURIComponent(options?.headers?.path ?? "");
  permitted(path);
  const { append, staged, last } = writeOptions(options?.headers?.options);
  const written = staged ? besidePath(path) : path;
  if (fileHost.failingWrite?.at === fileHost.writes.length) {
    // Part of the piece reaches the disk before the failure.
    const half = body.subarray(0, body.byteLength >> 1);
    if (append) appendFileSync(written, half);
    else writeFileSync(written, half);
    if (staged) rmSync(written, { force: true });
    throw fileHost.failingWrite.text;
  }
  if (append) appendFileSync(written, body);
  else writeFileSync(written, body);
  if (staged && last) renameSync(written, path);
  fileHost.writes.push({ path, size: body.byteLength, append, last });
  return null;
}

export const fileHostBridge = {
  async invoke<T>(command: string, args?: unknown, options?: InvokeOptions): Promise<T> {
    await Promise.resolve();
    const named = (args ?? {}) as Record<string, unknown>;
    switch (command) {
      case "plugin:dialog|open":
      case "plugin:dialog|save":
        return dialog(command, named) as T;
      case "plugin:fs|read_file":
      case "plugin:fs|read_text_file":
        return readFile(String(named.path)) as T;
      case "plugin:fs|write_file":
      case "plugin:fs|write_text_file":
        return writeFile(args, options) as T;
    }
    return imageHostBridge.invoke<T>(command, named, options);
  },
};
