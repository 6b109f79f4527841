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

/**
 * Large files go to the host in pieces of about this many bytes (or UTF-16 units of text): the webview
 * moves one very large request body several times slower than the same bytes in pieces.
 */
export const WRITE_PIECE_SIZE = 4 * 1024 * 1024;

// The host writes the pieces to a new file beside the chosen one and puts it in place with the last,
// so a write that fails part-way leaves the earlier file as it was.
const pieceOptions = (first: boolean, last: boolean) =>
  JSON.stringify({ staged: true, ...(first ? {} : { append: true }), ...(last ? { last: true } : {}) });

async function writePieces(command: string, path: string, pieces: Iterable<Uint8Array>): Promise<void> {
  const iterator = pieces[Symbol.iterator]();
  let current = iterator.next();
  let sending: Promise<null> | undefined;
  let first = true;
  // The next piece is made while the one before is on its way (and tells whether this one is the last);
  // each is sent only after the one before has been written.
  while (current.done !== true) {
    const following = iterator.next();
    await sending;
    const options = pieceOptions(first, following.done === true);
    sending = invoke<null>(command, current.value, { headers: { path: encodeURIComponent(path), options } });
    first = false;
    current = following;
  }
  await sending;
}

function* textPieces(text: string): Generator<Uint8Array> {
  const encoder = new TextEncoder();
  let start = 0;
  do {
    let end = Math.min(start + WRITE_PIECE_SIZE, text.length);
    // A surrogate pair stays whole: each half alone would be written as U+FFFD.
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    yield encoder.encode(text.slice(start, end));
    start = end;
  } while (start < text.length);
}

function* bytePieces(bytes: Uint8Array): Generator<Uint8Array> {
  let start = 0;
  do {
    yield bytes.subarray(start, start + WRITE_PIECE_SIZE);
    start += WRITE_PIECE_SIZE;
  } while (start < bytes.length);
}

/** Creates or replaces the whole file with the text in UTF-8. */
export function writeTextFile(path: string, text: string): Promise<void> {
  return writePieces("plugin:fs|write_text_file", path, textPieces(text));
}

export async function readFile(path: string): Promise<Uint8Array> {
  return new Uint8Array(await invoke<ArrayBuffer>("plugin:fs|read_file", { path }));
}

/** Creates or replaces the whole file with exactly these bytes. */
export function writeFile(path: string, bytes: Uint8Array): Promise<void> {
  return writePieces("plugin:fs|write_file", path, bytePieces(bytes));
}

/** The four operations, so that callers can be handed others in tests. */
export interface HostFiles {
  pickFileToOpen: typeof pickFileToOpen;
  pickFileToSave: typeof pickFileToSave;
  readTextFile: typeof readTextFile;
  writeTextFile: typeof writeTextFile;
}

export const hostFiles: HostFiles = { pickFileToOpen, pickFileToSave, readTextFile, writeTextFile };
