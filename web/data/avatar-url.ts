import { decodeBase64, encodeBase64 } from "../base64";

// Avatars arrive from outside (packages, cards, deep links), so they are decoded here and never
// fetched: only an inline Base64 picture is read, and anything else is refused before any request.
const AVATAR_PREFIX = /^data:image\/[a-z0-9.+-]+;base64,/i;
const AVATAR_URL = /^data:image\/[a-z0-9.+-]+;base64,[A-Za-z0-9+/]+={0,2}$/i;

/** Whether a text is an inline Base64 picture, the only avatar form accepted from outside. */
export function isAvatarDataUrl(text: string): boolean {
  return AVATAR_URL.test(text);
}

/** Picture bytes as an avatar data URL of the given image type ("png", "webp"). */
export function avatarDataUrl(bytes: Uint8Array, imageType: string): string {
  return `data:image/${imageType};base64,${encodeBase64(bytes)}`;
}

/** The picture bytes of an avatar data URL of the form "data:image/<type>;base64,<payload>". */
export function decodeAvatarDataUrl(dataUrl: string): Uint8Array {
  const prefix = AVATAR_PREFIX.exec(dataUrl);
  if (prefix === null) {
    throw new Error('Invalid data URL: an avatar must begin with "data:image/<type>;base64,"');
  }
  const payload = dataUrl.slice(prefix[0].length);
  if (payload === "") {
    throw new Error("Invalid data URL");
  }
  try {
    return decodeBase64(payload);
  } catch {
    throw new Error("Invalid data URL: the picture is not valid Base64");
  }
}

/** `text` when it is an avatar the decoder accepts, so it may be shown as a picture's source; else undefined. */
export function shownAvatar(text: string | null | undefined): string | undefined {
  if (!text) return undefined;
  try {
    decodeAvatarDataUrl(text);
    return text;
  } catch {
    return undefined;
  }
}
