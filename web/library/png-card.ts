import { z } from "zod";
import { decodeBase64 } from "../base64";
import { avatarDataUrl } from "../data/avatar-url";

export interface PngTextChunk {
  keyword: string;
  value: string;
}

/**
 * The fields of a new character as the card gives them. Only `data` and its greeting list are
 * checked here; the rest is left to the record validation, which names what is wrong.
 */
export interface CardCharacter {
  name: unknown;
  definition: unknown;
  greetings: unknown[];
  tagline: unknown;
  avatar: string;
  creatorNotes: null;
}

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
const CARD_KEYWORD = "chara";

// Invalid sequences become U+FFFD and a leading byte-order mark is dropped.
const utf8 = new TextDecoder();

function typeName(bytes: Uint8Array, at: number): string {
  return String.fromCharCode(bytes[at]!, bytes[at + 1]!, bytes[at + 2]!, bytes[at + 3]!);
}

function textChunk(data: Uint8Array): PngTextChunk | undefined {
  const [keyword = "", value = ""] = utf8.decode(data).split("\0");
  return keyword !== "" && value !== "" ? { keyword, value } : undefined;
}

/** The "tEXt" chunks of a PNG file in file order; the walk goes on past the end chunk and checks no CRC. */
export function readPngTextChunks(bytes: Uint8Array): PngTextChunk[] {
  if (bytes.length < SIGNATURE.length || SIGNATURE.some((byte, index) => bytes[index] !== byte)) {
    throw new Error("Not a valid PNG file");
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const chunks: PngTextChunk[] = [];
  let position = SIGNATURE.length;
  while (position < bytes.length) {
    // Lengths are unsigned 32-bit; a number, not a slice bound that could wrap.
    if (position + 8 > bytes.length) throw new Error("PNG chunk header is cut short");
    const length = view.getUint32(position);
    const dataStart = position + 8;
    if (dataStart + length > bytes.length) throw new Error("PNG chunk runs past the end of the file");
    if (typeName(bytes, position + 4) === "tEXt") {
      const chunk = textChunk(bytes.subarray(dataStart, dataStart + length));
      if (chunk !== undefined) chunks.push(chunk);
    }
    position = dataStart + length + 4;
  }
  return chunks;
}

const cardSchema = z.object({
  data: z.looseObject({ alternate_greetings: z.array(z.unknown()) }),
});

function parseCard(value: string): z.infer<typeof cardSchema> {
  let bytes: Uint8Array;
  try {
    bytes = decodeBase64(value);
  } catch {
    throw new Error("Character data in PNG is not valid Base64");
  }
  let json: unknown;
  try {
    json = JSON.parse(utf8.decode(bytes));
  } catch {
    throw new Error("Character data in PNG is not valid JSON");
  }
  const card = cardSchema.safeParse(json);
  if (!card.success) {
    const issue = card.error.issues[0]!;
    const where = issue.path.length > 0 ? `${issue.path.join(".")}: ` : "";
    throw new Error(`Character data in PNG is incomplete: ${where}${issue.message}`);
  }
  return card.data;
}

/**
 * The character a card file carries, with the whole file as its avatar; undefined when the file
 * has no card text.
 */
export function readCharacterCard(bytes: Uint8Array): CardCharacter | undefined {
  const text = readPngTextChunks(bytes).find((chunk) => chunk.keyword === CARD_KEYWORD);
  if (text === undefined) return undefined;
  const { data } = parseCard(text.value);
  const extensions = data.extensions as { calvora?: { tagline?: unknown } | null } | null | undefined;
  return {
    name: data.name,
    definition: data.description,
    greetings: [data.first_mes, ...data.alternate_greetings],
    tagline: extensions?.calvora?.tagline ?? "",
    avatar: avatarDataUrl(bytes, "png"),
    creatorNotes: null,
  };
}
