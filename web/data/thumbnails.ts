import { openDB, type DBSchema } from "idb";
import { invoke } from "../bridge";
import { decodeAvatarDataUrl } from "./avatar-url";
import { characters, database, isNotNull } from "./database";
import { logger } from "./logger";
import { createThumbnailUrls } from "./thumbnail-urls";

/** The one size that is cached and that every avatar display asks for. */
export const THUMBNAIL_SIZE = 512;

interface ThumbnailCache extends DBSchema {
  thumbnails: { key: string; value: Blob };
}

// Opened once per run, at load. Loading does not wait for it, so the first page need not either;
// every use does, and when the cache cannot open, every use fails with the reason.
const cache = openDB<ThumbnailCache>("cache", 1, {
  upgrade(db) {
    db.createObjectStore("thumbnails");
  },
});
// The reason reaches whoever waits for the cache; nobody waiting yet is no fault of its own.
cache.catch(() => undefined);

/** Resolves once the cache is open; rejects with the reason when it cannot be opened. */
export async function thumbnailCacheOpened(): Promise<void> {
  await cache;
}

function thumbnailKey(characterId: string, size: number): string {
  return `${characterId}_${size}`;
}

/**
 * The picture fitted into `maxDimension` pixels a side as WebP bytes; rejects with the host's text. The
 * picture goes as the raw body with the bound in a header: as JSON, every byte would become a number
 * of an array, several times the picture's size in the page's memory.
 */
export function processImage(data: ArrayBuffer | Uint8Array, maxDimension: number): Promise<ArrayBuffer> {
  return invoke<ArrayBuffer>("process_image", data, {
    headers: { Accept: "application/octet-stream", maxDimension: String(maxDimension) },
  });
}

export async function putThumbnail(characterId: string, size: number, thumbnail: Blob): Promise<void> {
  await (await cache).put("thumbnails", thumbnail, thumbnailKey(characterId, size));
  thumbnailUrls.forget(characterId);
}

export async function getThumbnail(characterId: string, size: number): Promise<Blob | undefined> {
  return (await cache).get("thumbnails", thumbnailKey(characterId, size));
}

/** The stored thumbnails as image URLs, one per character and size for all who show it. */
export const thumbnailUrls = createThumbnailUrls({ read: getThumbnail });

/**
 * The stored thumbnails of many characters, read in one transaction: a long list would otherwise
 * wait on a thousand. Characters without one are absent from the map.
 */
export async function getThumbnails(characterIds: readonly string[], size: number): Promise<Map<string, Blob>> {
  const transaction = (await cache).transaction("thumbnails");
  const [thumbnails] = await Promise.all([
    Promise.all(characterIds.map((id) => transaction.store.get(thumbnailKey(id, size)))),
    transaction.done,
  ]);
  const found = new Map<string, Blob>();
  characterIds.forEach((id, index) => {
    const thumbnail = thumbnails[index];
    if (thumbnail !== undefined) found.set(id, thumbnail);
  });
  return found;
}

export async function deleteThumbnail(characterId: string, size: number): Promise<void> {
  await (await cache).delete("thumbnails", thumbnailKey(characterId, size));
  thumbnailUrls.forget(characterId);
}

/** Empties the cache, then makes every character's thumbnail again from its stored avatar. */
export async function clearThumbnailCache(): Promise<void> {
  const transaction = (await cache).transaction("thumbnails", "readwrite");
  await Promise.all([transaction.store.clear(), transaction.done]);
  thumbnailUrls.forget();

  const rows = await database
    .select({ id: characters.id, avatar: characters.avatar })
    .from(characters)
    .where(isNotNull(characters.avatar));
  // One host call at a time: each picture is decoded and encoded on the host's main thread.
  for (const { id, avatar } of rows) {
    if (avatar === null || avatar === "") continue;
    try {
      const webp = await processImage(decodeAvatarDataUrl(avatar), THUMBNAIL_SIZE);
      await putThumbnail(id, THUMBNAIL_SIZE, new Blob([webp], { type: "image/webp" }));
    } catch (error) {
      logger.error(`Failed to regenerate thumbnail for character ${id}:`, error);
    }
  }
}
