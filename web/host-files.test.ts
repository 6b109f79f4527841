// Whole-file writes on real files through the file host stand-in, which keeps the host's path rule.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fileHost } from "./test-support/file-host-standin";
import { WRITE_PIECE_SIZE, writeFile, writeTextFile } from "./host-files";

vi.mock("./bridge", async () => (await import("./test-support/file-host-standin")).fileHostBridge);

const directory = mkdtempSync(join(tmpdir(), "host-files-"));
const path = join(directory, "out.txt");

afterAll(() => rmSync(directory, { recursive: true, force: true }));

beforeEach(() => {
  fileHost.reset();
  fileHost.allowed.add(path);
});

const pieces = () => fileHost.writes.map(({ size, append, last }) => ({ size, append, last }));

describe("writing whole files", () => {
  it.each([
    ["an empty text", "", [{ size: 0, append: false, last: true }]],
    ["a short text", "short ✓", [{ size: 9, append: false, last: true }]],
    [
      "a text of two pieces",
      "a".repeat(WRITE_PIECE_SIZE + 3),
      [
        { size: WRITE_PIECE_SIZE, append: false, last: false },
        { size: 3, append: true, last: true },
      ],
    ],
    [
      "a surrogate pair across the piece boundary",
      `${"a".repeat(WRITE_PIECE_SIZE - 1)}😀é`,
      [
        { size: WRITE_PIECE_SIZE - 1, append: false, last: false },
        { size: 6, append: true, last: true },
      ],
    ],
  ])("replaces the file with %s, in pieces when large", async (_case, text, expected) => {
    await writeTextFile(path, "old content that must go");
    fileHost.writes.length = 0;
    await writeTextFile(path, text);
    expect(readFileSync(path, "utf8")).toBe(text);
    expect(pieces()).toEqual(expected);
  });

  it("writes bytes exactly, in pieces when large", async () => {
    const bytes = Uint8Array.from({ length: 2 * WRITE_PIECE_SIZE + 1 }, (_, index) => index % 251);
    await writeFile(path, bytes);
    // Compared as buffers: a deep comparison of 8 MB takes minutes.
    expect(readFileSync(path).equals(bytes)).toBe(true);
    expect(pieces().map(({ append, last }) => [append, last])).toEqual([
      [false, false],
      [true, false],
      [true, true],
    ]);
  });

  it.each([
    ["its first piece", 0],
    ["a later piece", 1],
    ["its last piece", 2],
  ])("leaves the earlier file and no partial one when %s fails", async (_case, at) => {
    await writeTextFile(path, "the earlier backup");
    fileHost.writes.length = 0;
    const failure = `failed to write bytes to file at path: ${path} with error: No space left on device`;
    fileHost.failingWrite = { at, text: failure };
    await expect(writeTextFile(path, "a".repeat(2 * WRITE_PIECE_SIZE + 1))).rejects.toBe(failure);
    expect(readFileSync(path, "utf8")).toBe("the earlier backup");
    expect(readdirSync(directory)).toEqual(["out.txt"]);
  });

  it("stops at the first refused piece with the host's text", async () => {
    fileHost.allowed.clear();
    await expect(writeTextFile(path, "x")).rejects.toBe(`forbidden path: ${path}`);
  });
});
