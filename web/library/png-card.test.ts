import fc from "fast-check";
import { crc32 } from "node:zlib";
import { describe, expect, it } from "vitest";
import { mutatedBytes } from "../test-support/byte-mutations";
import { readCharacterCard, readPngTextChunks } from "./png-card";

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
const utf8 = (text: string) => [...new TextEncoder().encode(text)];

interface Chunk {
  type: string;
  data: number[];
  /** Replaces the true CRC. */
  crc?: number;
}

function chunkBytes({ type, data, crc }: Chunk): number[] {
  const typeBytes = [...type].map((letter) => letter.charCodeAt(0));
  const length = data.length;
  const sum = crc ?? crc32(Uint8Array.from([...typeBytes, ...data]));
  const be32 = (value: number) => [value >>> 24, (value >>> 16) & 0xff, (value >>> 8) & 0xff, value & 0xff];
  return [...be32(length), ...typeBytes, ...data, ...be32(sum)];
}

function png(...chunks: Chunk[]): Uint8Array {
  return Uint8Array.from([...SIGNATURE, ...chunks.flatMap(chunkBytes)]);
}

const text = (keyword: string, value: string): Chunk => ({ type: "tEXt", data: [...utf8(keyword), 0, ...utf8(value)] });
const IHDR: Chunk = { type: "IHDR", data: [0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0] };
const IEND: Chunk = { type: "IEND", data: [] };

const base64 = (value: string) => Buffer.from(value, "utf8").toString("base64");

function card(data: Record<string, unknown>): string {
  return base64(JSON.stringify({ spec: "ignored", data }));
}

const nyxCard = {
  name: "Nyx",
  description: "A mechanic.",
  first_mes: "Hand me that spanner?",
  alternate_greetings: ["Second", "Third"],
  creator_notes: "never read",
  extensions: { calvora: { tagline: "Sharp-tongued" } },
};

describe("readPngTextChunks", () => {
  it.each([
    ["an empty file", new Uint8Array()],
    ["a file shorter than the signature", Uint8Array.from(SIGNATURE.slice(0, 7))],
    ["a wrong signature byte", Uint8Array.from([...SIGNATURE.slice(0, 7), 11])],
    ["a JPEG picture", Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 74, 70, 73, 70])],
  ])("refuses %s", (_case, bytes) => {
    expect(() => readPngTextChunks(bytes)).toThrow(new Error("Not a valid PNG file"));
  });

  it("answers the text chunks in file order, past the end chunk and whatever their CRC", () => {
    const file = png(
      IHDR,
      text("Title", "A card"),
      { ...text("Comment", "bad sum"), crc: 0xdeadbeef },
      { type: "zTXt", data: [...utf8("chara"), 0, 0, 1, 2] },
      { type: "iTXt", data: [...utf8("chara"), 0, 0, 0, 0, 0, ...utf8("x")] },
      { type: "TEXT", data: [...utf8("chara"), 0, ...utf8("upper-case type")] },
      IEND,
      text("After", "the end chunk"),
    );
    expect(readPngTextChunks(file)).toEqual([
      { keyword: "Title", value: "A card" },
      { keyword: "Comment", value: "bad sum" },
      { keyword: "After", value: "the end chunk" },
    ]);
  });

  it.each([
    ["an empty value", { type: "tEXt", data: [...utf8("chara"), 0] }],
    ["an empty keyword", { type: "tEXt", data: [0, ...utf8("value")] }],
    ["no separator", { type: "tEXt", data: utf8("charavalue") }],
    ["an empty chunk", { type: "tEXt", data: [] }],
  ])("skips a text chunk with %s", (_case, chunk) => {
    expect(readPngTextChunks(png(chunk))).toEqual([]);
  });

  it("reads text as UTF-8: a value up to the next NUL, a dropped BOM, bad bytes replaced", () => {
    const file = png(
      { type: "tEXt", data: [0xef, 0xbb, 0xbf, ...utf8("Zoë"), 0, ...utf8("🚀 go"), 0, ...utf8("tail")] },
      { type: "tEXt", data: [...utf8("bad"), 0, 0x61, 0xff, 0x62] },
    );
    expect(readPngTextChunks(file)).toEqual([
      { keyword: "Zoë", value: "🚀 go" },
      { keyword: "bad", value: "a\ufffdb" },
    ]);
  });

  it("answers no chunks for a file of exactly the signature", () => {
    expect(readPngTextChunks(Uint8Array.from(SIGNATURE))).toEqual([]);
  });

  it("ends quietly when only the last CRC is cut short", () => {
    const file = png(text("Title", "A card"));
    expect(readPngTextChunks(file.subarray(0, file.length - 2))).toEqual([{ keyword: "Title", value: "A card" }]);
  });

  it.each([
    ["its data", (file: Uint8Array) => file.subarray(0, file.length - 6)],
    ["its header", (file: Uint8Array) => file.subarray(0, SIGNATURE.length + 5)],
  ])("fails on a chunk with %s cut short", (_case, cut) => {
    expect(() => readPngTextChunks(cut(png(text("Title", "A card"))))).toThrow();
  });

  it("treats a length with the top bit set as the large unsigned number it is", () => {
    const file = Uint8Array.from([...SIGNATURE, 0xff, 0xff, 0xff, 0xf0, ...utf8("tEXt"), 1, 2, 3]);
    expect(() => readPngTextChunks(file)).toThrow("PNG chunk runs past the end of the file");
  });
});

describe("readCharacterCard", () => {
  it("maps the card's fields, greetings in order, and keeps the whole file as the avatar", () => {
    const file = png(IHDR, text("chara", card(nyxCard)), IEND);
    expect(readCharacterCard(file)).toEqual({
      name: "Nyx",
      definition: "A mechanic.",
      greetings: ["Hand me that spanner?", "Second", "Third"],
      tagline: "Sharp-tongued",
      avatar: `data:image/png;base64,${Buffer.from(file).toString("base64")}`,
      creatorNotes: null,
    });
  });

  it("answers nothing for a file without a card, a keyword of another case included", () => {
    expect(readCharacterCard(png(IHDR, text("Chara", card(nyxCard)), text("CHARA", card(nyxCard)), IEND))).toBeUndefined();
  });

  it("takes the first of two card chunks, even one after the end chunk", () => {
    const first = card({ ...nyxCard, name: "First" });
    expect(readCharacterCard(png(IEND, text("chara", first), text("chara", card({ ...nyxCard, name: "Second" }))))?.name).toBe("First");
    expect(readCharacterCard(png(text("chara", ""), text("chara", first)))?.name).toBe("First");
  });

  it.each([
    ["line breaks and spaces", (value: string) => value.replace(/(.{10})/g, "$1\n ").concat("\t")],
    ["no padding", (value: string) => value.replace(/=+$/, "")],
  ])("decodes Base64 with %s", (_case, change) => {
    // A name length whose card needs padding, so that dropping it is tried.
    const name = ["Nyx", "Nyx!", "Nyx!!"].find((candidate) => card({ ...nyxCard, name: candidate }).endsWith("="))!;
    expect(readCharacterCard(png(text("chara", change(card({ ...nyxCard, name })))))?.name).toBe(name);
  });

  it("decodes card text as UTF-8 without its BOM, emoji included", () => {
    const json = JSON.stringify({ data: { ...nyxCard, name: "Zoë 🚀", first_mes: "“Hi”" } });
    const value = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(json)]).toString("base64");
    const read = readCharacterCard(png(text("chara", value)));
    expect(read?.name).toBe("Zoë 🚀");
    expect(read?.greetings[0]).toBe("“Hi”");
  });

  it.each([
    ["without extensions", { extensions: undefined }, ""],
    ["with extensions of another program only", { extensions: { other: { tagline: "x" } } }, ""],
    ["with a null tagline", { extensions: { calvora: { tagline: null } } }, ""],
    ["with a null own extension", { extensions: { calvora: null } }, ""],
  ])("gives an empty tagline to a card %s", (_case, change, tagline) => {
    expect(readCharacterCard(png(text("chara", card({ ...nyxCard, ...change }))))?.tagline).toBe(tagline);
  });

  it("gives one greeting for no alternates and keeps an empty first message", () => {
    const read = readCharacterCard(png(text("chara", card({ ...nyxCard, first_mes: "", alternate_greetings: [] }))));
    expect(read?.greetings).toEqual([""]);
  });

  it.each([
    ["not Base64", "@@@@", "Character data in PNG is not valid Base64"],
    ["Base64 of impossible length", "AAAAA", "Character data in PNG is not valid Base64"],
    ["not JSON", base64("{ nope"), "Character data in PNG is not valid JSON"],
    ["JSON without data", base64(JSON.stringify({ name: "Nyx" })), "Character data in PNG is incomplete: data"],
    ["data that is no object", base64(JSON.stringify({ data: "Nyx" })), "Character data in PNG is incomplete: data"],
    ["no alternate greetings", card({ ...nyxCard, alternate_greetings: undefined }), "incomplete: data.alternate_greetings"],
    ["null alternate greetings", card({ ...nyxCard, alternate_greetings: null }), "incomplete: data.alternate_greetings"],
    ["the JSON text null", base64("null"), "Character data in PNG is incomplete"],
  ])("refuses a card value that is %s", (_case, value, message) => {
    expect(() => readCharacterCard(png(text("chara", value)))).toThrow(message);
  });
});

// The reader meets files from anywhere: whatever the bytes, it answers or fails with an Error of
// its own texts (or the JSON parser's), in bounded time, and an avatar is only ever a PNG data URL.
// Thousands of runs each: generous under a loaded machine, still a bound on a hang.
const PROPERTY_TIMEOUT = 120_000;

describe("card reading on arbitrary input", () => {
  const KNOWN = /^(Not a valid PNG file|PNG chunk (header is cut short|runs past the end of the file)|Character data in PNG is (not valid Base64|not valid JSON|incomplete.*))$/s;

  function readOrRefusal(bytes: Uint8Array): void {
    try {
      const read = readCharacterCard(bytes);
      if (read !== undefined) expect(read.avatar.startsWith("data:image/png;base64,")).toBe(true);
    } catch (error) {
      expect(error).toBeInstanceOf(Error);
      expect((error as Error).message).toMatch(KNOWN);
    }
  }

  const chunk = fc.record({
    type: fc.constantFrom("tEXt", "IHDR", "IEND", "zTXt", "tEXT", "iTXt"),
    data: fc.oneof(
      fc.array(fc.integer({ min: 0, max: 255 }), { maxLength: 64 }),
      fc.string().map((value) => [...utf8("chara"), 0, ...utf8(value)]),
      fc.jsonValue().map((value) => [...utf8("chara"), 0, ...utf8(base64(JSON.stringify(value)))]),
      fc.jsonValue().map((value) => [...utf8("chara"), 0, ...utf8(card({ ...nyxCard, alternate_greetings: value }))]),
    ),
    crc: fc.option(fc.integer({ min: 0, max: 0xffffffff }), { nil: undefined }),
  });

  it("never fails otherwise on well-formed chunk streams", () => {
    fc.assert(fc.property(fc.array(chunk, { maxLength: 6 }), (chunks) => readOrRefusal(png(...chunks))), { numRuns: 3000 });
  }, PROPERTY_TIMEOUT);

  it("never fails otherwise on files mutated, cut or grown at random", () => {
    fc.assert(fc.property(mutatedBytes(png(IHDR, text("chara", card(nyxCard)), IEND)), readOrRefusal), { numRuns: 5000 });
  }, PROPERTY_TIMEOUT);

  it("never fails otherwise on pure noise behind the signature", () => {
    fc.assert(
      fc.property(fc.uint8Array({ maxLength: 256 }), (noise) => readOrRefusal(Uint8Array.from([...SIGNATURE, ...noise]))),
      { numRuns: 3000 },
    );
  }, PROPERTY_TIMEOUT);
});
