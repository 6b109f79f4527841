import { invoke } from "./bridge";

// The host's native dialogs and whole-file reads and writes. A path is readable or writable only
// once a dialog has returned it (or it lies in the program's own directories).

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** The native save dialog; the chosen path, or null when the user cancelled. */
export function pickSavePath(defaultPath: string, filter: FileFilter): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options: { defaultPath, filters: [filter] } });
}

/** The native open dialog for one file; the picked path, or null when the user cancelled. */
export async function pickOpenPath(filter: FileFilter): Promise<string | null> {
  const picked = await invoke<string | string[] | null>("plugin:dialog|open", {
    options: { multiple: false, directory: false, filters: [filter] },
  });
  return typeof picked === "string" ? picked : null;
}

/** The whole file at a path the user picked (or inside the app's directories). */
export async function readHostFile(path: string): Promise<Uint8Array> {
  return new Uint8Array(await invoke<ArrayBuffer>("plugin:fs|read_file", { path }));
}

/** Creates or replaces the file at `path` with exactly `bytes`. */
export async function writeHostFile(path: string, bytes: Uint8Array): Promise<void> {
  await invoke("plugin:fs|write_file", bytes, { headers: { path: encodeURIComponent(path) } });
}

/** The picked file's path, or null when the user cancels. */
export function pickFileToOpen(filter: FileFilter): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { options: { multiple: false, directory: false, filters: [filter] } });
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

/** The four operations, so that callers can be handed others in tests. */
export interface HostFiles {
  pickFileToOpen: typeof pickFileToOpen;
  pickFileToSave: typeof pickFileToSave;
  readTextFile: typeof readTextFile;
  writeTextFile: typeof writeTextFile;
}

export const hostFiles: HostFiles = { pickFileToOpen, pickFileToSave, readTextFile, writeTextFile };
