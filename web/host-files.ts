import { invoke } from "./bridge";

// The host's native dialogs and whole-file reads and writes. A path is readable or writable only
// once a dialog has returned it (or it lies in the program's own directories).

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** The picked file's path, or null when the user cancels (or the dialog answers with a list). */
export async function pickFileToOpen(filter: FileFilter): Promise<string | null> {
  const picked = await invoke<string | string[] | null>("plugin:dialog|open", {
    options: { multiple: false, directory: false, filters: [filter] },
  });
  return typeof picked === "string" ? picked : null;
}

/** The chosen path, or null when the user cancels; the dialog creates no file. */
export function pickFileToSave(defaultPath: string, filter: FileFilter): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options: { defaultPath, filters: [filter] } });
}

export async function readTextFile(path: string): Promise<string> {
  const bytes = await invoke<ArrayBuffer>("plugin:fs|read_text_file", { path });
  return new TextDecoder().decode(bytes);
}

/** Creates or replaces the whole file with the text in UTF-8. */
export async function writeTextFile(path: string, text: string): Promise<void> {
  // No write options: the "options" header holds no JSON, so the host's defaults apply.
  await invoke<null>("plugin:fs|write_text_file", new TextEncoder().encode(text), {
    headers: { path: encodeURIComponent(path), options: "undefined" },
  });
}

export async function readFile(path: string): Promise<Uint8Array> {
  return new Uint8Array(await invoke<ArrayBuffer>("plugin:fs|read_file", { path }));
}

/** Creates or replaces the whole file with exactly these bytes. */
export async function writeFile(path: string, bytes: Uint8Array): Promise<void> {
  await invoke<null>("plugin:fs|write_file", bytes, { headers: { path: encodeURIComponent(path), options: "undefined" } });
}

/** The four operations, so that callers can be handed others in tests. */
export interface HostFiles {
  pickFileToOpen: typeof pickFileToOpen;
  pickFileToSave: typeof pickFileToSave;
  readTextFile: typeof readTextFile;
  writeTextFile: typeof writeTextFile;
}

export const hostFiles: HostFiles = { pickFileToOpen, pickFileToSave, readTextFile, writeTextFile };
