import type { Router } from "vue-router";
import { z } from "zod";
import { failureText } from "../app-errors";
import { invoke, listen } from "../bridge";
import { characterRepository, loreRepository } from "../data/database";
import { logger } from "../data/logger";
import { externalIdentifierSchema } from "../data/record-schemas";
import type { Repository } from "../data/repository";
import type { Character, Lorebook, NewCharacter, NewLorebook } from "../data/schema";
import { parseRpkg } from "../exchange/rpkg";
import { makeAvatarThumbnail } from "../library/avatar";
import { withUniqueEntryIds } from "../library/lore-entry-ids";
import { router } from "../router";
import { useToastStore } from "../stores/toast";
import { apiUrl } from "./hub-api";

export const DEEP_LINK_EVENT = "deep-link://new-url";
const INFO_LEVEL = 3;
const MIB = 1024 * 1024;
/** Downloads are read into memory whole, so a reply larger than this is refused while it arrives. */
export const MAX_DOWNLOAD_BYTES = 64 * MIB;

const linkIdentifierSchema = z.object({ id: externalIdentifierSchema });

export interface DeepLinkContext {
  router: Pick<Router, "push">;
  toast: Pick<ReturnType<typeof useToastStore>, "success" | "error">;
  characters: Pick<Repository<Character, NewCharacter>, "create">;
  lore: Pick<Repository<Lorebook, NewLorebook>, "create">;
  makeThumbnail: (characterId: string, avatar: string) => Promise<void>;
}

function pageContext(): DeepLinkContext {
  return {
    router,
    toast: useToastStore(),
    characters: characterRepository,
    lore: loreRepository,
    makeThumbnail: makeAvatarThumbnail,
  };
}

// Written as given, not wrapped the way the page logger wraps its messages.
function logLine(message: string): Promise<void> {
  return invoke<void>("plugin:log|log", { level: INFO_LEVEL, message });
}

/** The kind and identifier a link names, read as written (no case folding, no percent decoding). */
export function readDeepLink(url: string): { kind: string; id: string } | undefined {
  const parsed = new URL(url);
  if (parsed.host !== "import") return undefined;
  const [kind = "", id = ""] = parsed.pathname.replace(/^\//, "").split("/");
  if (kind === "" || id === "") return undefined;
  return { kind, id };
}

/** The whole body, refused as soon as it is known to exceed `limit` bytes. */
export async function readCapped(response: Response, limit = MAX_DOWNLOAD_BYTES): Promise<Uint8Array> {
  const tooLarge = () => new Error(`The download is larger than ${Math.round((limit / MIB) * 100) / 100} MiB`);
  if (Number(response.headers.get("Content-Length") ?? 0) > limit) throw tooLarge();
  const reader = response.body?.getReader();
  if (reader === undefined) return new Uint8Array();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      await reader.cancel();
      throw tooLarge();
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return bytes;
}

async function download(url: string): Promise<Uint8Array> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Server returned ${response.status}`);
  return readCapped(response);
}

async function importCharacter(id: string, context: DeepLinkContext): Promise<void> {
  const url = apiUrl(`/character/${id}/export/rpkg`);
  await logLine(`Importing character from deep link: ${id}`);
  await logLine(url);
  const content = parseRpkg(await download(url));
  const character = content.characters.find((candidate) => candidate.id === id);
  if (character === undefined) throw new Error("Package did not contain the requested character");
  await context.characters.create(character);
  if (character.avatar) await context.makeThumbnail(character.id, character.avatar);
  context.toast.success(`Imported character: ${character.name}`);
  await context.router.push({ name: "about" });
  await context.router.push({ name: "characters" });
}

async function importLorebook(id: string, context: DeepLinkContext): Promise<void> {
  const bytes = await download(apiUrl(`/lore/${id}/export`));
  const reply = JSON.parse(new TextDecoder().decode(bytes)) as { name?: unknown; entries?: unknown };
  const entries = Array.isArray(reply.entries) ? withUniqueEntryIds(reply.entries) : (reply.entries ?? []);
  const lorebook = { id, name: reply.name as string, entries: entries as NewLorebook["entries"] };
  const created = await context.lore.create(lorebook);
  context.toast.success(`Imported lorebook: ${String(reply.name)}`);
  await context.router.push({ name: "about" });
  await context.router.push({ name: "edit-lore", params: { id: created } });
}

/** Imports what one link names; failures are shown, never thrown. Links of other kinds are ignored. */
export async function handleDeepLink(url: string, context: DeepLinkContext = pageContext()): Promise<void> {
  const link = readDeepLink(url);
  if (link === undefined || (link.kind !== "character" && link.kind !== "lore")) return;
  try {
    // The identifier becomes part of a request path: one that could leave its place (".." or an
    // encoded "/") must never reach a URL. Checked as the record's `id`, so the refusal reads as the
    // record check's would.
    linkIdentifierSchema.parse({ id: link.id });
    if (link.kind === "character") await importCharacter(link.id, context);
    else await importLorebook(link.id, context);
  } catch (error) {
    context.toast.error(`Import failed: ${failureText(error, "Unknown error")}`);
  }
}

async function handleAll(urls: string[], context: DeepLinkContext): Promise<void> {
  for (const url of urls) await handleDeepLink(url, context);
}

/** Imports the links the program was started with, then every link that arrives later. */
export async function initDeepLinks(context: DeepLinkContext = pageContext()): Promise<void> {
  const current = await invoke<string[] | null>("plugin:deep-link|get_current");
  await logLine(`Deep link startup URLs: ${JSON.stringify(current)}`);
  if (current !== null) await handleAll(current, context);
  await listen<string[]>(DEEP_LINK_EVENT, ({ payload }) => {
    void logLine(`Received deep link URLs: ${JSON.stringify(payload)}`)
      .catch(() => undefined)
      .then(() => handleAll(payload, context))
      .catch((error: unknown) => logger.error(error));
  });
}
