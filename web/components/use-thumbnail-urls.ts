import { onScopeDispose, shallowRef } from "vue";
import { getThumbnails } from "../data/thumbnails";

function revokeAll(urls: ReadonlyMap<string, string>): void {
  for (const url of urls.values()) URL.revokeObjectURL(url);
}

/**
 * Object URLs of the cached thumbnails of many characters, read in one cache transaction per call
 * rather than one per card. Every URL is revoked when it is replaced or when the owning scope ends.
 */
export function useThumbnailUrls(size: number) {
  const urls = shallowRef<ReadonlyMap<string, string>>(new Map());
  // Bumped by `replace` and on disposal, so that a read begun before either is dropped.
  let generation = 0;

  function toUrls(thumbnails: Map<string, Blob>): [string, string][] {
    return [...thumbnails].map(([id, thumbnail]) => [id, URL.createObjectURL(thumbnail)]);
  }

  /** Reads the thumbnails of the characters not read yet, keeping those already read. */
  async function add(characterIds: readonly string[]): Promise<void> {
    const started = generation;
    const unread = characterIds.filter((id) => !urls.value.has(id));
    if (unread.length === 0) return;
    const thumbnails = await getThumbnails(unread, size);
    if (started !== generation) return;
    for (const id of urls.value.keys()) thumbnails.delete(id);
    urls.value = new Map([...urls.value, ...toUrls(thumbnails)]);
  }

  /** Forgets every thumbnail read so far and reads those of the given characters afresh. */
  async function replace(characterIds: readonly string[]): Promise<void> {
    const started = ++generation;
    const thumbnails = await getThumbnails(characterIds, size);
    if (started !== generation) return;
    const earlier = urls.value;
    urls.value = new Map(toUrls(thumbnails));
    revokeAll(earlier);
  }

  onScopeDispose(() => {
    generation++;
    revokeAll(urls.value);
  });

  return { urls, add, replace };
}
