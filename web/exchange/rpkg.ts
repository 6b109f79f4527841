import { strToU8, unzipSync, zipSync, type UnzipFileInfo, type Unzipped, type Zippable } from "fflate";
import { z } from "zod";
import { isAvatarDataUrl } from "../data/avatar-url";
import { externalIdentifierSchema } from "../data/record-schemas";
import type { Character, Lorebook } from "../data/schema";
import { pickFileToOpen, pickFileToSave, readFile, writeFile, type FileFilter } from "../host-files";

export const RPKG_MIMETYPE = "application/vnd.calvora.rpkg";
export const RPKG_FILTER: FileFilter = { name: "Roleplay Package", extensions: ["rpkg"] };

const MIB = 1024 * 1024;

// A package is untrusted input: these bounds keep a ZIP bomb or a directory of thousands of
// entries pointing at one stretch of data from taking the page's memory or time. A 64 MiB entry
// still holds an avatar far beyond what the program itself stores.
export const PACKAGE_LIMITS = {
  packageBytes: 512 * MIB,
  entries: 10_000,
  entryBytes: 64 * MIB,
  totalBytes: 512 * MIB,
};

export const packageManifestSchema = z.object({
  version: z.string().regex(/^\d+\.\d+$/, "RPKG version must use major.minor format"),
  exportedAt: z.string(),
});

const packageAvatarSchema = z
  .string()
  .refine((avatar) => avatar === "" || isAvatarDataUrl(avatar), "Avatar must be a data:image/…;base64, URL")
  .nullable();

export const packageCharacterSchema = z.object({
  id: externalIdentifierSchema,
  lastUpdate: z.number(),
  name: z.string(),
  definition: z.string(),
  greetings: z.array(z.string()),
  tagline: z.string(),
  avatar: packageAvatarSchema,
});

export const packageLorebookSchema = z.object({
  id: externalIdentifierSchema,
  lastUpdate: z.number(),
  name: z.string(),
  entries: z.array(z.object({ id: externalIdentifierSchema, name: z.string(), content: z.string() })),
});

export type PackageManifest = z.infer<typeof packageManifestSchema>;
export type PackageCharacter = z.infer<typeof packageCharacterSchema>;
export type PackageLorebook = z.infer<typeof packageLorebookSchema>;

export interface RoleplayPackage {
  manifest: PackageManifest;
  characters: PackageCharacter[];
  lore: PackageLorebook[];
}

/** A stored character, or one read from another package (which carries no creator notes). */
export type PackageCharacterInput = PackageCharacter & Partial<Pick<Character, "creatorNotes">>;

/** What goes into a package; a missing list counts as empty. */
export interface PackageContent {
  characters?: PackageCharacterInput[];
  lore?: (Lorebook | PackageLorebook)[];
}

const CHARACTER_FOLDER = "characters/";
const LORE_FOLDER = "lore/";
const JSON_SUFFIX = ".json";
const MANIFEST = "manifest.json";

// Properties are listed one by one so that the file's key order never depends on the input's.
function characterJson(character: PackageCharacterInput): string {
  const record = {
    id: character.id,
    lastUpdate: character.lastUpdate,
    name: character.name,
    definition: character.definition,
    greetings: character.greetings,
    tagline: character.tagline,
    creatorNotes: character.creatorNotes ?? null,
    avatar: character.avatar ?? null,
  };
  return JSON.stringify(record, null, 2);
}

function lorebookJson(lorebook: Lorebook | PackageLorebook): string {
  const record = {
    id: lorebook.id,
    lastUpdate: lorebook.lastUpdate,
    name: lorebook.name,
    entries: lorebook.entries.map((entry) => ({ id: entry.id, name: entry.name, content: entry.content })),
  };
  return JSON.stringify(record, null, 2);
}

// The identifier becomes part of an entry name, so one that could climb out of its folder never gets written.
function entryName(folder: string, id: string): string {
  const checked = externalIdentifierSchema.safeParse(id);
  if (!checked.success) {
    throw new Error(`Cannot export the identifier ${JSON.stringify(id)}: ${checked.error.issues[0]?.message}`);
  }
  return `${folder}${id}${JSON_SUFFIX}`;
}

/** The package's bytes: `mimetype` stored, then the manifest and the records deflated. */
export function buildRpkg(content: PackageContent): Uint8Array {
  // Each record's text becomes bytes at once, so that a large export holds no second copy of it.
  const records: Record<string, Uint8Array> = {};
  for (const character of content.characters ?? []) {
    records[entryName(CHARACTER_FOLDER, character.id)] = strToU8(characterJson(character));
  }
  for (const lorebook of content.lore ?? []) {
    records[entryName(LORE_FOLDER, lorebook.id)] = strToU8(lorebookJson(lorebook));
  }

  const written = new Date();
  const manifest: PackageManifest = { version: "1.0", exportedAt: written.toISOString() };
  const deflated = { level: 6, mtime: written } as const;
  const archive: Zippable = {
    mimetype: [strToU8(RPKG_MIMETYPE), { level: 0, mtime: written }],
    [MANIFEST]: [strToU8(JSON.stringify(manifest, null, 2)), deflated],
  };
  for (const [name, bytes] of Object.entries(records)) {
    archive[name] = [bytes, deflated];
  }
  return zipSync(archive);
}

/** The entry `name` decoded as UTF-8 JSON; fails with "Missing <name>" when the archive has none. */
export function readPackageJson(entries: Unzipped, name: string): unknown {
  const bytes = entries[name];
  if (bytes === undefined) {
    throw new Error(`Missing ${name}`);
  }
  return JSON.parse(new TextDecoder().decode(bytes));
}

type EntryKind = "manifest" | "character" | "lore" | "ignored";

function entryKind(name: string): EntryKind {
  if (name === MANIFEST) return "manifest";
  if (name.endsWith(JSON_SUFFIX)) {
    if (name.startsWith(CHARACTER_FOLDER)) return "character";
    if (name.startsWith(LORE_FOLDER)) return "lore";
  }
  return "ignored";
}

// Walks the central directory without inflating anything and checks every bound first, so a
// hostile archive fails before any memory is taken for its contents.
function listEntries(data: Uint8Array): UnzipFileInfo[] {
  if (data.length > PACKAGE_LIMITS.packageBytes) {
    throw new Error(`Package is larger than ${PACKAGE_LIMITS.packageBytes / MIB} MiB`);
  }
  const entries: UnzipFileInfo[] = [];
  unzipSync(data, {
    filter(info) {
      if (entries.length === PACKAGE_LIMITS.entries) {
        throw new Error(`Package has more than ${PACKAGE_LIMITS.entries} entries`);
      }
      entries.push(info);
      return false;
    },
  });

  let total = 0;
  let stored = 0;
  for (const entry of entries) {
    if (entry.compression !== 0 && entry.compression !== 8) {
      throw new Error(`unknown compression type ${entry.compression}`);
    }
    if (entryKind(entry.name) === "ignored") continue;
    const size = Math.max(entry.size, entry.originalSize);
    if (size > PACKAGE_LIMITS.entryBytes) {
      throw new Error(`Package entry ${entry.name} is larger than ${PACKAGE_LIMITS.entryBytes / MIB} MiB`);
    }
    total += size;
    stored += entry.size;
  }
  if (total > PACKAGE_LIMITS.totalBytes) {
    throw new Error(`Package contents are larger than ${PACKAGE_LIMITS.totalBytes / MIB} MiB`);
  }
  // Entries that each have their own data cannot together hold more than the file does.
  if (stored > data.length) {
    throw new Error("Package entries overlap");
  }
  return entries;
}

/** Reads and validates a whole package; any failure refuses all of it. */
export function parseRpkg(data: Uint8Array): RoleplayPackage {
  const listed = listEntries(data);
  const entries = unzipSync(data, { filter: (info) => entryKind(info.name) !== "ignored" });

  const manifest = packageManifestSchema.parse(readPackageJson(entries, MANIFEST));
  const characters: PackageCharacter[] = [];
  const lore: PackageLorebook[] = [];
  for (const { name } of listed) {
    const kind = entryKind(name);
    if (kind === "character") characters.push(packageCharacterSchema.parse(readPackageJson(entries, name)));
    else if (kind === "lore") lore.push(packageLorebookSchema.parse(readPackageJson(entries, name)));
  }
  return { manifest, characters, lore };
}

/** Asks where to save and writes the package there; false when the user cancelled. */
export async function saveRpkg(content: PackageContent, fileName: string): Promise<boolean> {
  const path = await pickFileToSave(fileName, RPKG_FILTER);
  if (path === null) return false;
  await writeFile(path, buildRpkg(content));
  return true;
}

/** Asks for one package file and reads it; null when the user cancelled. */
export async function openRpkg(): Promise<RoleplayPackage | null> {
  const path = await pickFileToOpen(RPKG_FILTER);
  if (path === null) return null;
  return parseRpkg(await readFile(path));
}
