import { avatarDataUrl, decodeAvatarDataUrl } from "../data/avatar-url";
import { processImage, putThumbnail, THUMBNAIL_SIZE } from "../data/thumbnails";

export const AVATAR_DIMENSION = 1024;

/** A picked picture as the form's avatar: WebP of at most 1024 pixels a side, as a data URL. */
export async function avatarFromFile(file: Blob): Promise<string> {
  const webp = await processImage(new Uint8Array(await file.arrayBuffer()), AVATAR_DIMENSION);
  return avatarDataUrl(new Uint8Array(webp), "webp");
}

/** Makes and caches the thumbnail of a stored character from its avatar data URL or picture bytes. */
export async function makeAvatarThumbnail(characterId: string, avatar: string | Uint8Array): Promise<void> {
  const bytes = typeof avatar === "string" ? decodeAvatarDataUrl(avatar) : avatar;
  const webp = await processImage(bytes, THUMBNAIL_SIZE);
  await putThumbnail(characterId, THUMBNAIL_SIZE, new Blob([webp], { type: "image/webp" }));
}
