/** How long a thumbnail's URL outlives its last holder: a message scrolled back into view takes it again. */
export const RELEASE_DELAY_MS = 5_000;

export interface HeldThumbnailUrl {
  /** The object URL of the thumbnail, or `undefined` when the character has none. */
  url: Promise<string | undefined>;
  release(): void;
}

export interface ThumbnailUrls {
  /** The URL of a character's thumbnail, one for every holder: the image is decoded and kept once. */
  acquire(characterId: string, size: number): HeldThumbnailUrl;
  /** Reads a character's thumbnail afresh from now on (every character's when none is named): it changed. */
  forget(characterId?: string): void;
}

export interface ThumbnailUrlsOptions {
  read: (characterId: string, size: number) => Promise<Blob | undefined>;
  createUrl?: (blob: Blob) => string;
  revokeUrl?: (url: string) => void;
  setTimer?: (handler: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

interface Entry {
  characterId: string;
  url: Promise<string | undefined>;
  holders: number;
  timer: unknown;
}

/**
 * Object URLs of thumbnails shared by everything showing the same character: a long chat draws the
 * same avatar in hundreds of messages, and a URL each would make the engine decode and keep as many
 * copies of the picture. A URL is revoked a little while after its last holder lets go.
 */
export function createThumbnailUrls({
  read,
  createUrl = (blob) => URL.createObjectURL(blob),
  revokeUrl = (url) => URL.revokeObjectURL(url),
  setTimer = (handler, ms) => setTimeout(handler, ms),
  clearTimer = (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
}: ThumbnailUrlsOptions): ThumbnailUrls {
  const entries = new Map<string, Entry>();

  function revoke(entry: Entry): void {
    void entry.url.then((url) => url !== undefined && revokeUrl(url), () => undefined);
  }

  function drop(key: string, entry: Entry): void {
    if (entries.get(key) === entry) entries.delete(key);
  }

  function open(key: string, characterId: string, size: number): Entry {
    const entry: Entry = {
      characterId,
      url: read(characterId, size).then((blob) => (blob === undefined ? undefined : createUrl(blob))),
      holders: 0,
      timer: undefined,
    };
    // A failed read is tried again by the next holder.
    entry.url.catch(() => drop(key, entry));
    entries.set(key, entry);
    return entry;
  }

  return {
    acquire(characterId, size) {
      const key = `${characterId}_${size}`;
      const entry = entries.get(key) ?? open(key, characterId, size);
      entry.holders++;
      if (entry.timer !== undefined) {
        clearTimer(entry.timer);
        entry.timer = undefined;
      }
      let held = true;
      return {
        url: entry.url,
        release() {
          if (!held) return;
          held = false;
          if (--entry.holders > 0) return;
          if (entries.get(key) !== entry) {
            revoke(entry);
            return;
          }
          entry.timer = setTimer(() => {
            entry.timer = undefined;
            drop(key, entry);
            revoke(entry);
          }, RELEASE_DELAY_MS);
        },
      };
    },
    forget(characterId) {
      for (const [key, entry] of entries) {
        if (characterId !== undefined && entry.characterId !== characterId) continue;
        entries.delete(key);
        if (entry.holders > 0) continue;
        if (entry.timer !== undefined) clearTimer(entry.timer);
        revoke(entry);
      }
    },
  };
}
