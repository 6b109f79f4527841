// Avatars arrive from outside (packages, cards, deep links), so they are decoded here and never
// fetched: only an inline Base64 picture is read, and anything else is refused before any request.
const AVATAR_PREFIX = /^data:image\/[a-z0-9.+-]+;base64,/i;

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
  let binary: string;
  try {
    binary = atob(payload);
  } catch {
    throw new Error("Invalid data URL: the picture is not valid Base64");
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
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
