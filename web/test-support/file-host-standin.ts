// For tests only: the host's dialogs and whole-file commands over an in-memory file table. Each
// dialog takes the next scripted answer (a path, or null for a cancelled dialog); picture and SQL
// calls go on to their stand-ins.
import type { InvokeArgs, InvokeOptions } from "../bridge";
import { imageHostBridge } from "./image-host-standin";

export interface DialogCall {
  command: string;
  options: unknown;
}

export const fileHost = {
  dialogAnswers: [] as (string | null)[],
  dialogCalls: [] as DialogCall[],
  files: new Map<string, Uint8Array>(),
  /** When set, every write is refused with this text, as the host refuses with plain texts. */
  writeRefusal: undefined as string | undefined,
  reset(): void {
    this.dialogAnswers.length = 0;
    this.dialogCalls.length = 0;
    this.files.clear();
    this.writeRefusal = undefined;
  },
};

function bytesOf(args: InvokeArgs | undefined): Uint8Array {
  if (args instanceof Uint8Array) return args.slice();
  if (args instanceof ArrayBuffer) return new Uint8Array(args.slice(0));
  throw "unexpected invoke body";
}

async function answer(command: string, args: InvokeArgs | undefined, options: InvokeOptions | undefined): Promise<unknown> {
  switch (command) {
    case "plugin:dialog|save":
    case "plugin:dialog|open":
      fileHost.dialogCalls.push({ command, options: (args as Record<string, unknown>).options });
      return fileHost.dialogAnswers.shift() ?? null;
    case "plugin:fs|read_file": {
      const path = String((args as Record<string, unknown>).path);
      const bytes = fileHost.files.get(path);
      if (bytes === undefined) throw `failed to open file at path: ${path} with error: No such file or directory`;
      return bytes.slice().buffer;
    }
    case "plugin:fs|write_file": {
      const path = decodeURIComponent(options?.headers?.path ?? "");
      if (fileHost.writeRefusal !== undefined) throw fileHost.writeRefusal;
      fileHost.files.set(path, bytesOf(args));
      return null;
    }
    default:
      return imageHostBridge.invoke(command, args as Record<string, unknown>, options);
  }
}

export const fileHostBridge = {
  invoke<T>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
    return answer(command, args, options) as Promise<T>;
  },
};
