// Seam between the shell and the thumbnail cache module of the data layer, which is not wired in yet.
// Wiring it: `openThumbnailCache` imports that module (its load opens IndexedDB, so the start waits for
// it and a failure to open reaches the start-failure screen), and `getThumbnail` re-exports its reader.

export async function openThumbnailCache(): Promise<void> {}

/** The cached thumbnail of a character at a size, or undefined when there is none. */
export async function getThumbnail(characterId: string, size: number): Promise<Blob | undefined> {
  void characterId;
  void size;
  return undefined;
}
