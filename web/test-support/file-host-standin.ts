/// <reference types="node" />
// For tests only: the host's native dialogs need a person (the end-to-end tests drive the real
// ones), so here each dialog takes the next scripted answer, while the file commands read and write
// real files with the host's rule that only a path a dialog returned may be touched. Every other
// command goes on to the image and SQL stand-ins.
import { appendFileSync, readFileSync, writeFileSync } from "node:fs";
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
  writes: [] as { path: string; size: number; append: boolean }[],
  reset(): void {
    this.writes = [];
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

// As the host reads the header: anything but JSON naming "append" leaves the defaults (create, replace).
function appendOption(header: string | undefined): boolean {
  try {
    return (JSON.parse(header ?? "") as { append?: unknown } | null)?.append === true;
  } catch {
    return false;
  }
}

function writeFile(body: unknown, options?: InvokeOptions): null {
  if (!(body instanceof Uint8Array)) throw "unexpected invoke body";
  const path = decodeURIComponent(options?.headers?.path ?? "");
  permitted(path);
  const append = appendOption(options?.headers?.options);
  if (append) appendFileSync(path, body);
  else writeFileSync(path, body);
  fileHost.writes.push({ path, size: body.byteLength, append });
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
