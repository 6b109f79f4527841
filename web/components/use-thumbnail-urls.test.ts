// @vitest-environment happy-dom
import "fake-indexeddb/auto";
import { Blob } from "node:buffer";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { effectScope } from "vue";
import { deleteThumbnail, putThumbnail } from "../data/thumbnails";
import { useThumbnailUrls } from "./use-thumbnail-urls";

// The real thumbnail cache on an in-memory IndexedDB, which clones Node's blobs but not the DOM's.
vi.mock("../data/database", () => ({}));

const IDS = ["aaaaaaaa", "bbbbbbbb", "cccccccc"];
const webp = (text: string) => new Blob([text], { type: "image/webp" }) as unknown as globalThis.Blob;

let created: string[];
let revoked: string[];

beforeEach(async () => {
  await putThumbnail("aaaaaaaa", 512, webp("a"));
  await putThumbnail("bbbbbbbb", 512, webp("b"));
  created = [];
  revoked = [];
  const create = URL.createObjectURL.bind(URL);
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
    const url = create(blob);
    created.push(url);
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => revoked.push(url));
});

afterEach(async () => {
  vi.restoreAllMocks();
  for (const id of IDS) await deleteThumbnail(id, 512);
});

function inScope() {
  const scope = effectScope();
  return { scope, thumbnails: scope.run(() => useThumbnailUrls(512))! };
}

describe("useThumbnailUrls", () => {
  it("adds the characters not read yet, leaving out those without a thumbnail", async () => {
    const { scope, thumbnails } = inScope();
    await thumbnails.add(["aaaaaaaa", "cccccccc"]);
    expect([...thumbnails.urls.value.keys()]).toEqual(["aaaaaaaa"]);
    const first = thumbnails.urls.value.get("aaaaaaaa");

    await thumbnails.add(["aaaaaaaa", "bbbbbbbb"]);
    expect([...thumbnails.urls.value.keys()]).toEqual(["aaaaaaaa", "bbbbbbbb"]);
    expect(thumbnails.urls.value.get("aaaaaaaa")).toBe(first);
    expect(created).toHaveLength(2);
    expect(revoked).toEqual([]);
    scope.stop();
  });

  it("replaces every URL with fresh reads and revokes the earlier ones", async () => {
    const { scope, thumbnails } = inScope();
    await thumbnails.add(["aaaaaaaa", "bbbbbbbb"]);
    const earlier = [...thumbnails.urls.value.values()];
    await putThumbnail("aaaaaaaa", 512, webp("a again"));

    await thumbnails.replace(["aaaaaaaa"]);
    expect([...thumbnails.urls.value.keys()]).toEqual(["aaaaaaaa"]);
    expect(earlier).not.toContain(thumbnails.urls.value.get("aaaaaaaa"));
    expect(revoked).toEqual(earlier);
    scope.stop();
  });

  it.each([
    ["a replace", (thumbnails: ReturnType<typeof useThumbnailUrls>) => thumbnails.replace(["bbbbbbbb"])],
    ["the end of its scope", async (_: unknown, scope: ReturnType<typeof effectScope>) => scope.stop()],
  ])("drops a read begun before %s, so every URL it made is revoked", async (_, interrupt) => {
    const { scope, thumbnails } = inScope();
    const adding = thumbnails.add(["aaaaaaaa"]);
    await interrupt(thumbnails, scope);
    await adding;
    expect(thumbnails.urls.value.has("aaaaaaaa")).toBe(false);
    scope.stop();
    expect([...revoked].sort()).toEqual([...created].sort());
  });
});
