import { invoke } from "./bridge";

/** A dialog filter: a name and the extensions (without the dot) it shows. */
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
