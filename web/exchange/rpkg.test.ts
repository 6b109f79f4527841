import fc from "fast-check";
import { deflateSync, strToU8, zipSync } from "fflate";
import { inflateRawSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { mutatedBytes } from "../test-support/byte-mutations";
import { ZodError } from "zod";
import { isAvatarDataUrl } from "../data/avatar-url";
import type { Character, Lorebook } from "../data/schema";
import {
  makeOverlappingZip,
  makeZip,
  readCentralDirectory,
  readLocalEntries,
  type FixtureEntry,
} from "../test-support/zip-fixture";
import { buildRpkg, PACKAGE_LIMITS, parseRpkg, readPackageJson } from "./rpkg";

const nyx: Character = {
  id: "nyx0000001",
  lastUpdate: 1_700_000_000_000,
  name: "Nyx",
  definition: "A mechanic.\nDry humour.",
  greetings: ["Hand me that spanner?", ""],
  tagline: "Sharp-tongued",
  creatorNotes: "only for the library",
  avatar: "data:image/webp;base64,UklGRg==",
};

const atlas: Lorebook = {
  id: "atlas00001",
  lastUpdate: 1_600_000_000_000,
  name: "Atlas",
  entries: [
    { id: "entry00001", name: "Freighter", content: "Old but fast." },
    { id: "entry00002", name: "Zoë", content: "A pilot — “quiet”." },
  ],
};

const json = (value: unknown) => strToU8(JSON.stringify(value));
const notJson = strToU8("{ not json");
const manifest = { version: "1.0", exportedAt: "2025-01-02T03:04:05.678Z" };
// The fixture's CRC is that of the stored bytes, not the inflated ones; the reader checks neither.
const deflated = (name: string, value: unknown): FixtureEntry => {
  const data = json(value);
  return { name, data: deflateSync(data), method: 8, originalSize: data.length };
};

function packageOf(entries: Record<string, unknown>): Uint8Array {
  const bytes = (value: unknown) => (value instanceof Uint8Array ? value : json(value));
  return zipSync(Object.fromEntries(Object.entries(entries).map(([name, value]) => [name, bytes(value)])));
}

const packageCharacter = (overrides: Record<string, unknown> = {}) => {
  const { creatorNotes: _notes, ...rest } = nyx;
  return { ...rest, ...overrides };
};

describe("buildRpkg", () => {
  it("writes mimetype stored, then the manifest and the records deflated, as a plain archive", () => {
    const before = Date.now();
    const zip = buildRpkg({ characters: [nyx] });
    const after = Date.now();

    const local = readLocalEntries(zip);
    const { entries: central, commentLength } = readCentralDirectory(zip);
    expect(local.map((entry) => entry.name)).toEqual(["mimetype", "manifest.json", "characters/nyx0000001.json"]);
    expect(central.map((entry) => entry.name)).toEqual(local.map((entry) => entry.name));
    expect(local.map((entry) => entry.method)).toEqual([0, 8, 8]);
    expect(new TextDecoder().decode(local[0]?.data)).toBe("application/vnd.calvora.rpkg");
    expect(local[0]?.data.length).toBe(28);
    expect(commentLength).toBe(0);

    for (const [index, entry] of local.entries()) {
      const record = central[index]!;
      expect(entry.versionNeeded).toBe(20);
      expect(record.versionNeeded).toBe(20);
      expect(record.versionMadeBy).toBe(20); // version 2.0, host system 0
      expect(entry.flags & 0x0008).toBe(0); // sizes stand in the local header: no data descriptor
      expect(entry.flags & 0x0800).toBe(0); // ASCII names carry no UTF-8 flag
      expect(entry.extraLength + record.extraLength + record.commentLength + record.externalAttributes).toBe(0);
      expect([entry.crc, entry.size, entry.originalSize]).toEqual([record.crc, record.size, record.originalSize]);
      expect(entry.size).toBeGreaterThan(0);
      expect([entry.dosDate, entry.dosTime]).toEqual([record.dosDate, record.dosTime]);
    }

    const packaged = parseRpkg(zip);
    const written = new Date(packaged.manifest.exportedAt).getTime();
    expect(written).toBeGreaterThanOrEqual(before);
    expect(written).toBeLessThanOrEqual(after);
    // The entries' time is the same moment in local time, to two seconds.
    const stamp = new Date(written);
    const first = local[0]!;
    expect(first.dosDate).toBe(((stamp.getFullYear() - 1980) << 9) | ((stamp.getMonth() + 1) << 5) | stamp.getDate());
    expect(first.dosTime).toBe((stamp.getHours() << 11) | (stamp.getMinutes() << 5) | (stamp.getSeconds() >> 1));
  });

  it("writes JSON with two-space indentation in the record's own key order, whatever the input's", () => {
    const scrambled = {
      avatar: null,
      unknown: "never written",
      creatorNotes: "notes",
      tagline: "",
      greetings: ["Hi"],
      definition: "Def",
      name: "Émile",
      lastUpdate: 3,
      id: "emile00001",
    } as unknown as Character;
    const lorebook = { entries: [{ content: "C", extra: 1, name: "N", id: "entry00001" }], name: "L", lastUpdate: 4, id: "lore000001" };
    const zip = buildRpkg({ characters: [scrambled], lore: [lorebook as Lorebook] });
    expect(readCentralDirectory(zip).entries.map((entry) => entry.name)).toEqual(["mimetype", "manifest.json", "characters/emile00001.json", "lore/lore000001.json"]);

    const unzipped = Object.fromEntries(
      Object.entries(unzipAll(zip)).map(([name, bytes]) => [name, new TextDecoder().decode(bytes)]),
    );
    expect(unzipped["characters/emile00001.json"]).toBe(
      '{\n  "id": "emile00001",\n  "lastUpdate": 3,\n  "name": "Émile",\n  "definition": "Def",\n' +
        '  "greetings": [\n    "Hi"\n  ],\n  "tagline": "",\n  "creatorNotes": "notes",\n  "avatar": null\n}',
    );
    expect(unzipped["lore/lore000001.json"]).toBe(
      '{\n  "id": "lore000001",\n  "lastUpdate": 4,\n  "name": "L",\n  "entries": [\n    {\n' +
        '      "id": "entry00001",\n      "name": "N",\n      "content": "C"\n    }\n  ]\n}',
    );
    expect(unzipped["manifest.json"]).toMatch(/^\{\n {2}"version": "1\.0",\n {2}"exportedAt": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\n\}$/);
  });

  it("keeps one entry per identifier, with the later record at the first one's place", () => {
    const later = { ...nyx, name: "Nyx again" };
    const other = { ...nyx, id: "other00001" };
    const zip = buildRpkg({ characters: [nyx, other, later] });
    expect(readCentralDirectory(zip).entries.map((entry) => entry.name)).toEqual([
      "mimetype",
      "manifest.json",
      "characters/nyx0000001.json",
      "characters/other00001.json",
    ]);
    expect(parseRpkg(zip).characters.map((character) => character.name)).toEqual(["Nyx again", "Nyx"]);
  });

  it.each([
    ["a path that climbs out", "../../x", "ID must be at least 8 characters"],
    ["a path with folders", "../../../etc/passwd", "ID can only contain letters, numbers, underscores, and hyphens"],
    ["a short identifier", "short", "ID must be at least 8 characters"],
  ])("refuses to write %s as an entry name", (_name, id, message) => {
    expect(() => buildRpkg({ characters: [{ ...nyx, id }] })).toThrow(message);
    expect(() => buildRpkg({ lore: [{ ...atlas, id }] })).toThrow(message);
  });

  it("writes an empty package when given no lists", () => {
    expect(readCentralDirectory(buildRpkg({})).entries.map((entry) => entry.name)).toEqual(["mimetype", "manifest.json"]);
  });
});

function unzipAll(zip: Uint8Array): Record<string, Uint8Array> {
  return Object.fromEntries(
    readLocalEntries(zip).map((entry) => [
      entry.name,
      entry.method === 0 ? entry.data : inflate(entry.data),
    ]),
  );
}

// Node's own inflater, so the check does not rest on the library under test.
const inflate = (data: Uint8Array) => new Uint8Array(inflateRawSync(data));

describe("parseRpkg", () => {
  it("reads back what was built, without creator notes", () => {
    const second = { ...nyx, id: "second-0_1", avatar: null, creatorNotes: null, greetings: [] };
    const read = parseRpkg(buildRpkg({ characters: [nyx, second], lore: [atlas] }));
    expect(read.manifest.version).toBe("1.0");
    expect(read.characters).toStrictEqual([packageCharacter(), packageCharacter({ id: "second-0_1", avatar: null, greetings: [] })]);
    expect(read.lore).toStrictEqual([atlas]);
  });

  it.each([
    ["1.0", true],
    ["2.7", true],
    ["10.20", true],
    ["1", false],
    ["1.0.0", false],
    ["v1.0", false],
    ["1.0 ", false],
  ])("manifest version %s accepted: %s", (version, accepted) => {
    const read = () => parseRpkg(packageOf({ "manifest.json": { ...manifest, version } }));
    if (accepted) expect(read().manifest.version).toBe(version);
    else expect(read).toThrow("RPKG version must use major.minor format");
  });

  it("reads a package of only mimetype and manifest as empty, and one without mimetype normally", () => {
    expect(parseRpkg(packageOf({ mimetype: "x", "manifest.json": manifest }))).toStrictEqual({ manifest, characters: [], lore: [] });
    const read = parseRpkg(packageOf({ "manifest.json": manifest, "characters/nyx0000001.json": packageCharacter() }));
    expect(read.characters).toStrictEqual([packageCharacter()]);
  });

  it("fails without a manifest, even with records", () => {
    expect(() => parseRpkg(packageOf({ "characters/nyx0000001.json": packageCharacter() }))).toThrow(new Error("Missing manifest.json"));
  });

  it("takes records in the directory's order and ignores every other entry", () => {
    const read = parseRpkg(
      packageOf({
        "lore/atlas00001.json": atlas,
        "characters/b-character.json": packageCharacter({ id: "b-character" }),
        "manifest.json": manifest,
        "characters/notes.txt": notJson,
        "Characters/nyx0000001.json": notJson,
        "LORE/atlas00001.json": notJson,
        "other/characters/x.json": notJson,
        "characters/a-character.json": packageCharacter({ id: "a-character" }),
      }),
    );
    expect(read.characters.map((character) => character.id)).toEqual(["b-character", "a-character"]);
    expect(read.lore.map((lorebook) => lorebook.id)).toEqual(["atlas00001"]);
  });

  it.each([
    ["an avatar missing", packageCharacter({ avatar: undefined }), "avatar"],
    ["a web address as avatar", packageCharacter({ avatar: "https://example.com/a.png" }), "Avatar must be a data:image/…;base64, URL"],
    ["a script as avatar", packageCharacter({ avatar: "javascript:alert(1)" }), "Avatar must be a data:image/…;base64, URL"],
    ["a page as avatar", packageCharacter({ avatar: "data:text/html;base64,PGI+" }), "Avatar must be a data:image/…;base64, URL"],
    ["a long identifier", packageCharacter({ id: "x".repeat(129) }), "ID must be at most 128 characters"],
    ["a slash in the identifier", packageCharacter({ id: "../../abcdef" }), "ID can only contain letters, numbers, underscores, and hyphens"],
    ["a name missing", packageCharacter({ name: undefined }), "name"],
    ["greetings that are not texts", packageCharacter({ greetings: [1] }), "greetings"],
  ])("refuses a character with %s", (_case, character, message) => {
    const read = () => parseRpkg(packageOf({ "manifest.json": manifest, "characters/x.json": character }));
    expect(read).toThrow(ZodError);
    expect(read).toThrow(message);
  });

  it("accepts a null or empty avatar and drops unknown properties", () => {
    const read = parseRpkg(
      packageOf({
        "manifest.json": manifest,
        "characters/a.json": packageCharacter({ id: "a-character", avatar: null, extra: { deep: true } }),
        "characters/b.json": packageCharacter({ id: "b-character", avatar: "" }),
      }),
    );
    expect(read.characters.map((character) => character.avatar)).toEqual([null, ""]);
    expect(read.characters[0]).not.toHaveProperty("extra");
    expect(read.characters[0]).not.toHaveProperty("creatorNotes");
  });

  it("refuses a lorebook entry whose identifier has seven characters", () => {
    const lorebook = { ...atlas, entries: [{ id: "entry01", name: "n", content: "c" }] };
    expect(() => parseRpkg(packageOf({ "manifest.json": manifest, "lore/atlas00001.json": lorebook }))).toThrow(
      "ID must be at least 8 characters",
    );
  });

  it("refuses the whole package when one record is bad", () => {
    const zip = packageOf({
      "manifest.json": manifest,
      "characters/a.json": packageCharacter({ id: "a-character" }),
      "characters/b.json": notJson,
    });
    expect(() => parseRpkg(zip)).toThrow(SyntaxError);
  });

  it.each([
    ["garbage", strToU8("this is not an archive at all, just some text"), "invalid zip data"],
    ["an empty file", new Uint8Array(), "invalid zip data"],
    [
      "an unknown compression method",
      makeZip([{ name: "manifest.json", data: json(manifest) }, { name: "characters/a.json", data: json({}), method: 12 }]),
      "unknown compression type 12",
    ],
    [
      "an unknown method in an ignored entry",
      makeZip([{ name: "manifest.json", data: json(manifest) }, { name: "notes.txt", data: json({}), method: 14 }]),
      "unknown compression type 14",
    ],
    [
      "a deflated entry cut short",
      makeZip([{ ...deflated("manifest.json", manifest), data: deflateSync(json(manifest)).subarray(0, 5) }]),
      "unexpected EOF",
    ],
  ])("refuses %s with the archive's error", (_case, zip, message) => {
    expect(() => parseRpkg(zip)).toThrow(message);
  });

  it("reads the stored bytes of the entries it takes, and no others", () => {
    // An ignored entry whose data is not deflate at all is never inflated, so it does no harm.
    const zip = makeZip([
      { name: "manifest.json", data: json(manifest) },
      { name: "notes.bin", data: strToU8("\xff\xff\xff not deflate"), method: 8, originalSize: 40 },
    ]);
    expect(parseRpkg(zip).manifest).toStrictEqual(manifest);
  });

  it("reads a UTF-8 entry with a byte-order mark", () => {
    const zip = makeZip([{ name: "manifest.json", data: new Uint8Array([0xef, 0xbb, 0xbf, ...json(manifest)]) }]);
    expect(parseRpkg(zip).manifest).toStrictEqual(manifest);
  });
});

describe("parseRpkg on hostile archives", () => {
  // What a bomb declares is all the bounds look at, and nothing is inflated before they pass, so
  // the fixtures carry noise of the size that could declare such a size (the archive library
  // itself refuses more than 1032 times the stored size) instead of real deflated zeros.
  const noise = (size: number) => Uint8Array.from({ length: size }, (_, i) => (i * 7919) & 0xff);
  const bombEntry = (name: string, declared: number): FixtureEntry => ({
    name,
    data: noise(Math.ceil(declared / 1000)),
    method: 8,
    originalSize: declared,
  });

  it("refuses an entry that would inflate past its bound", () => {
    const zip = makeZip([bombEntry("manifest.json", PACKAGE_LIMITS.entryBytes + 1)]);
    expect(() => parseRpkg(zip)).toThrow("Package entry manifest.json is larger than 64 MiB");
  });

  it("refuses entries that together would inflate past the total bound", () => {
    const size = 40 * 1024 * 1024;
    const count = Math.ceil(PACKAGE_LIMITS.totalBytes / size) + 1;
    const zip = makeZip([
      { name: "manifest.json", data: json(manifest) },
      ...Array.from({ length: count }, (_, i) => bombEntry(`characters/${i}.json`, size)),
    ]);
    expect(zip.length).toBeLessThan(1024 * 1024);
    expect(() => parseRpkg(zip)).toThrow("Package contents are larger than 512 MiB");
  });

  it("refuses thousands of directory entries that share one stretch of data", () => {
    const names = Array.from({ length: 5000 }, (_, i) => `characters/${String(i).padStart(8, "0")}.json`);
    const zip = makeOverlappingZip(deflateSync(json(packageCharacter())), names, 8, 1024);
    expect(() => parseRpkg(zip)).toThrow("Package entries overlap");
  });

  it("refuses more entries than its bound, ignored ones included", () => {
    const names = Array.from({ length: PACKAGE_LIMITS.entries + 1 }, (_, i) => `x${i}`);
    expect(() => parseRpkg(makeOverlappingZip(strToU8("x"), names))).toThrow(`Package has more than ${PACKAGE_LIMITS.entries} entries`);
  });

  it("refuses a file larger than its bound before reading it", () => {
    const huge = new Uint8Array(0);
    Object.defineProperty(huge, "length", { value: PACKAGE_LIMITS.packageBytes + 1 });
    expect(() => parseRpkg(huge)).toThrow("Package is larger than 512 MiB");
  });
});

describe("readPackageJson", () => {
  it("parses an entry as UTF-8 JSON and names a missing one", () => {
    const entries = { "a.json": strToU8('{"name":"Zoë 🚀"}') };
    expect(readPackageJson(entries, "a.json")).toEqual({ name: "Zoë 🚀" });
    expect(() => readPackageJson(entries, "b.json")).toThrow(new Error("Missing b.json"));
  });
});

// Packages come from anywhere: whatever the bytes, the reader answers a package whose avatars are
// inline pictures, or fails with its own texts, the archive library's, the JSON parser's or a
// validation error, in bounded time.
// Thousands of runs each: generous under a loaded machine, still a bound on a hang.
const PROPERTY_TIMEOUT = 120_000;

describe("package reading on arbitrary input", () => {
  const ARCHIVE_ERRORS =
    /^(invalid zip data|unknown compression type \d+|unexpected EOF|invalid block type|invalid length\/literal|invalid distance|invalid utf-8 data|Missing .*|Package (is larger|has more|entry .* is larger|contents are larger|entries overlap).*)$/s;

  function readOrRefusal(bytes: Uint8Array): void {
    try {
      const read = parseRpkg(bytes);
      for (const character of read.characters) {
        expect(character.avatar === null || character.avatar === "" || isAvatarDataUrl(character.avatar)).toBe(true);
      }
    } catch (error) {
      expect(error).toBeInstanceOf(Error);
      if (error instanceof ZodError || error instanceof SyntaxError) return;
      expect((error as Error).message).toMatch(ARCHIVE_ERRORS);
    }
  }

  const entryName = fc.oneof(
    fc.constantFrom("manifest.json", "mimetype", "characters/a.json", "lore/b.json", "Characters/c.json", "characters/d.txt"),
    fc.string({ maxLength: 20 }),
    fc.string({ maxLength: 12 }).map((name) => `characters/${name}.json`),
  );
  const entryContent = fc.oneof(
    fc.jsonValue().map((value) => json(value)),
    fc.record({ id: fc.string(), lastUpdate: fc.double(), name: fc.string(), definition: fc.string(), tagline: fc.string(),
      greetings: fc.array(fc.string()), avatar: fc.oneof(fc.constant(null), fc.string(), fc.webUrl(), fc.constant("data:image/png;base64,AAAA")) }).map(json),
    fc.constant(json(packageCharacter())),
    fc.constant(json(manifest)),
    fc.uint8Array({ maxLength: 64 }),
  );

  it("never fails otherwise on archives of arbitrary entries", () => {
    const archive = fc.dictionary(entryName, fc.tuple(entryContent, fc.constantFrom(0, 6)), { maxKeys: 6 });
    fc.assert(
      fc.property(archive, (entries) => {
        const zippable = Object.fromEntries(Object.entries(entries).map(([name, [data, level]]) => [name, [data, { level }] as const]));
        readOrRefusal(zipSync(zippable as never));
      }),
      { numRuns: 3000 },
    );
  }, PROPERTY_TIMEOUT);

  it("never fails otherwise on packages mutated, cut or grown at random", () => {
    fc.assert(fc.property(mutatedBytes(buildRpkg({ characters: [nyx], lore: [atlas] })), readOrRefusal), { numRuns: 5000 });
  }, PROPERTY_TIMEOUT);

  it("never fails otherwise on noise", () => {
    fc.assert(fc.property(fc.uint8Array({ maxLength: 512 }), readOrRefusal), { numRuns: 3000 });
  }, PROPERTY_TIMEOUT);
});
