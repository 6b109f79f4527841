// Hand-made ZIP archives and a header reader, so that tests can check the bytes a writer produced
// and feed a reader archives that no well-behaved writer makes.
import { crc32 } from "node:zlib";

export interface FixtureEntry {
  name: string;
  /** The bytes as they stand in the archive (already deflated when `method` is 8). */
  data: Uint8Array;
  method?: number;
  /** The size the central directory declares after inflating; the data's length when absent. */
  originalSize?: number;
  crc?: number;
}

export interface CentralRecord {
  name: string;
  method: number;
  size: number;
  originalSize: number;
  /** Where the entry's local header starts; entries may share one. */
  offset: number;
}

const LOCAL = 0x04034b50;
const CENTRAL = 0x02014b50;
const END = 0x06054b50;

function header(size: number): { bytes: Uint8Array; view: DataView } {
  const bytes = new Uint8Array(size);
  return { bytes, view: new DataView(bytes.buffer) };
}

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function localHeader(entry: FixtureEntry, name: Uint8Array): Uint8Array {
  const { bytes, view } = header(30);
  view.setUint32(0, LOCAL, true);
  view.setUint16(4, 20, true);
  view.setUint16(8, entry.method ?? 0, true);
  view.setUint32(14, entry.crc ?? crc32(entry.data), true);
  view.setUint32(18, entry.data.length, true);
  view.setUint32(22, entry.originalSize ?? entry.data.length, true);
  view.setUint16(26, name.length, true);
  return concat([bytes, name]);
}

function centralHeader(record: CentralRecord, crc: number): Uint8Array {
  const name = new TextEncoder().encode(record.name);
  const { bytes, view } = header(46);
  view.setUint32(0, CENTRAL, true);
  view.setUint16(4, 20, true);
  view.setUint16(6, 20, true);
  view.setUint16(10, record.method, true);
  view.setUint32(16, crc, true);
  view.setUint32(20, record.size, true);
  view.setUint32(24, record.originalSize, true);
  view.setUint16(28, name.length, true);
  view.setUint32(42, record.offset, true);
  return concat([bytes, name]);
}

function endRecord(count: number, directorySize: number, directoryOffset: number): Uint8Array {
  const { bytes, view } = header(22);
  view.setUint32(0, END, true);
  view.setUint16(8, count, true);
  view.setUint16(10, count, true);
  view.setUint32(12, directorySize, true);
  view.setUint32(16, directoryOffset, true);
  return bytes;
}

/** A plain archive of the given entries, each with its own data. */
export function makeZip(entries: FixtureEntry[]): Uint8Array {
  const locals: Uint8Array[] = [];
  const centrals: Uint8Array[] = [];
  let offset = 0;
  for (const entry of entries) {
    const local = concat([localHeader(entry, new TextEncoder().encode(entry.name)), entry.data]);
    const record = {
      name: entry.name,
      method: entry.method ?? 0,
      size: entry.data.length,
      originalSize: entry.originalSize ?? entry.data.length,
      offset,
    };
    centrals.push(centralHeader(record, entry.crc ?? crc32(entry.data)));
    locals.push(local);
    offset += local.length;
  }
  const directory = concat(centrals);
  return concat([...locals, directory, endRecord(entries.length, directory.length, offset)]);
}

/** One stored entry whose data every one of `names` points at: a directory of overlapping entries. */
export function makeOverlappingZip(data: Uint8Array, names: string[], method = 0, originalSize = data.length): Uint8Array {
  const local = concat([localHeader({ name: names[0] ?? "x", data, method, originalSize }, new TextEncoder().encode(names[0] ?? "x")), data]);
  const crc = crc32(data);
  const directory = concat(names.map((name) => centralHeader({ name, method, size: data.length, originalSize, offset: 0 }, crc)));
  return concat([local, directory, endRecord(names.length, directory.length, local.length)]);
}

export interface LocalRecord {
  name: string;
  versionNeeded: number;
  flags: number;
  method: number;
  dosTime: number;
  dosDate: number;
  crc: number;
  size: number;
  originalSize: number;
  extraLength: number;
  data: Uint8Array;
}

export interface CentralDetail extends LocalRecord {
  versionMadeBy: number;
  commentLength: number;
  externalAttributes: number;
  offset: number;
}

/** The local entries of an archive in file order, read as a plain walk from its start. */
export function readLocalEntries(zip: Uint8Array): LocalRecord[] {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const entries: LocalRecord[] = [];
  let at = 0;
  while (view.getUint32(at, true) === LOCAL) {
    const nameLength = view.getUint16(at + 26, true);
    const extraLength = view.getUint16(at + 28, true);
    const size = view.getUint32(at + 18, true);
    const dataStart = at + 30 + nameLength + extraLength;
    entries.push({
      name: new TextDecoder().decode(zip.subarray(at + 30, at + 30 + nameLength)),
      versionNeeded: view.getUint16(at + 4, true),
      flags: view.getUint16(at + 6, true),
      method: view.getUint16(at + 8, true),
      dosTime: view.getUint16(at + 10, true),
      dosDate: view.getUint16(at + 12, true),
      crc: view.getUint32(at + 14, true),
      size,
      originalSize: view.getUint32(at + 22, true),
      extraLength,
      data: zip.subarray(dataStart, dataStart + size),
    });
    at = dataStart + size;
  }
  return entries;
}

/** The central directory's records in order, found through the end record. */
export function readCentralDirectory(zip: Uint8Array): { entries: CentralDetail[]; commentLength: number } {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const end = zip.length - 22;
  if (view.getUint32(end, true) !== END) throw new Error("no end record at the end");
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const entries: CentralDetail[] = [];
  for (let i = 0; i < count; i++) {
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    entries.push({
      name: new TextDecoder().decode(zip.subarray(at + 46, at + 46 + nameLength)),
      versionMadeBy: view.getUint16(at + 4, true),
      versionNeeded: view.getUint16(at + 6, true),
      flags: view.getUint16(at + 8, true),
      method: view.getUint16(at + 10, true),
      dosTime: view.getUint16(at + 12, true),
      dosDate: view.getUint16(at + 14, true),
      crc: view.getUint32(at + 16, true),
      size: view.getUint32(at + 20, true),
      originalSize: view.getUint32(at + 24, true),
      extraLength,
      commentLength,
      externalAttributes: view.getUint32(at + 38, true),
      offset: view.getUint32(at + 42, true),
      data: new Uint8Array(),
    });
    at += 46 + nameLength + extraLength + commentLength;
  }
  return { entries, commentLength: view.getUint16(end + 20, true) };
}
