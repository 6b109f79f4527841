import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createThumbnailUrls, RELEASE_DELAY_MS } from "./thumbnail-urls";

function urls(stored: Map<string, string>) {
  const reads: string[] = [];
  const revoked: string[] = [];
  let made = 0;
  const thumbnailUrls = createThumbnailUrls({
    read: async (characterId) => {
      reads.push(characterId);
      if (characterId === "broken") throw new Error("The database connection is closing.");
      const content = stored.get(characterId);
      return content === undefined ? undefined : new Blob([content]);
    },
    createUrl: () => `blob:${++made}`,
    revokeUrl: (url) => revoked.push(url),
  });
  return { thumbnailUrls, reads, revoked };
}

describe("thumbnail URLs", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("hands every holder the same URL and keeps it while the character comes back within the delay", async () => {
    const { thumbnailUrls, reads, revoked } = urls(new Map([["ada", "a"]]));
    const first = thumbnailUrls.acquire("ada", 512);
    const second = thumbnailUrls.acquire("ada", 512);
    expect(await first.url).toBe("blob:1");
    expect(await second.url).toBe("blob:1");
    first.release();
    first.release();
    second.release();
    await vi.advanceTimersByTimeAsync(RELEASE_DELAY_MS - 1);
    const again = thumbnailUrls.acquire("ada", 512);
    await vi.advanceTimersByTimeAsync(RELEASE_DELAY_MS);
    expect(await again.url).toBe("blob:1");
    expect(reads).toEqual(["ada"]);
    expect(revoked).toEqual([]);
    again.release();
    await vi.advanceTimersByTimeAsync(RELEASE_DELAY_MS);
    expect(revoked).toEqual(["blob:1"]);
    expect(await thumbnailUrls.acquire("ada", 512).url).toBe("blob:2");
  });

  it("reads a changed thumbnail afresh and revokes the old URL once its last holder lets go", async () => {
    const stored = new Map([["ada", "a"], ["bob", "b"]]);
    const { thumbnailUrls, revoked } = urls(stored);
    const shown = thumbnailUrls.acquire("ada", 512);
    const bob = thumbnailUrls.acquire("bob", 512);
    expect(await shown.url).toBe("blob:1");
    expect(await bob.url).toBe("blob:2");
    bob.release();
    thumbnailUrls.forget("ada");
    expect(await thumbnailUrls.acquire("ada", 512).url).toBe("blob:3");
    expect(revoked).toEqual([]);
    shown.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(revoked).toEqual(["blob:1"]);
    thumbnailUrls.forget();
    await vi.advanceTimersByTimeAsync(0);
    expect(revoked).toEqual(["blob:1", "blob:2"]);
  });

  it("hands a failed read to its holders and reads again for the next", async () => {
    const { thumbnailUrls, reads } = urls(new Map());
    await expect(thumbnailUrls.acquire("broken", 512).url).rejects.toThrow("closing");
    await expect(thumbnailUrls.acquire("broken", 512).url).rejects.toThrow("closing");
    expect(reads).toEqual(["broken", "broken"]);
    expect(await thumbnailUrls.acquire("nobody", 512).url).toBeUndefined();
  });
});
