// @vitest-environment happy-dom
import "fake-indexeddb/auto";
import { Blob } from "node:buffer";
import { flushPromises, mount } from "@vue/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defineComponent, Fragment, h, onErrorCaptured, Suspense } from "vue";
import * as thumbnails from "../data/thumbnails";
import { RELEASE_DELAY_MS } from "../data/thumbnail-urls";
import Avatar from "./CharacterAvatar.vue";

// The real thumbnail cache on an in-memory IndexedDB, which clones Node's blobs but not the DOM's.
// Displaying reads only the cache; the library that the rebuild reads is not opened here (its SQL
// stand-in needs Node's URL, not the DOM's).
vi.mock("../data/database", () => ({}));

const webp = () => new Blob(["webp"], { type: "image/webp" }) as unknown as globalThis.Blob;

afterEach(async () => {
  vi.restoreAllMocks();
  await thumbnails.deleteThumbnail("abcdefgh123", 512);
});

function mountAvatar(captured: unknown[] = [], count = 1) {
  const root = defineComponent({
    setup() {
      onErrorCaptured((error) => {
        captured.push(error);
        return false;
      });
      const avatar = () => h(Avatar, { characterId: "abcdefgh123", alt: "Ada", size: 512, class: "rounded" });
      const avatars = () => h(Fragment, Array.from({ length: count }, avatar));
      return () => h(Suspense, null, { default: avatars });
    },
  });
  return mount(root);
}

describe("avatar", () => {
  it("shows the cached thumbnail through one object URL for every avatar of the character, revoked a while after they leave", async () => {
    await thumbnails.putThumbnail("abcdefgh123", 512, webp());
    const create = vi.spyOn(URL, "createObjectURL");
    const revoke = vi.spyOn(URL, "revokeObjectURL");
    const view = mountAvatar([], 3);
    await vi.waitFor(() => expect(view.findAll("img")).toHaveLength(3));

    expect(create).toHaveBeenCalledTimes(1);
    expect(new Set(view.findAll("img").map((image) => image.attributes("src"))).size).toBe(1);
    const image = view.find("img");
    const url = image.attributes("src");
    expect(url).toMatch(/^blob:/);
    expect(image.attributes("alt")).toBe("Ada");
    expect(image.classes()).toContain("rounded");
    const shown = create.mock.calls[0][0] as unknown as Blob;
    expect(shown.type).toBe("image/webp");
    expect(await shown.text()).toBe("webp");

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      view.unmount();
      await vi.advanceTimersByTimeAsync(RELEASE_DELAY_MS - 1);
      expect(revoke).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(revoke).toHaveBeenCalledWith(url);
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows the placeholder icon when there is no thumbnail of that size and revokes nothing", async () => {
    await thumbnails.putThumbnail("abcdefgh123", 1024, webp());
    const revoke = vi.spyOn(URL, "revokeObjectURL");
    const view = mountAvatar();
    await vi.waitFor(() => expect(view.find("div.aspect-square").exists()).toBe(true));

    expect(view.find("img").exists()).toBe(false);
    const placeholder = view.find("div.aspect-square");
    expect(placeholder.classes()).toEqual(expect.arrayContaining(["w-full", "bg-base-100", "rounded"]));
    expect(placeholder.find("svg").classes()).toContain("lucide-user-round-icon");
    view.unmount();
    expect(revoke).not.toHaveBeenCalled();
    await thumbnails.deleteThumbnail("abcdefgh123", 1024);
  });

  it("hands a failed cache read up as an error and renders nothing", async () => {
    const failure = new DOMException("The database connection is closing.", "InvalidStateError");
    vi.spyOn(IDBObjectStore.prototype, "get").mockImplementation(() => {
      throw failure;
    });
    const captured: unknown[] = [];
    const view = mountAvatar(captured);
    await vi.waitFor(() => expect(captured).toEqual([failure]));
    await flushPromises();
    expect(view.find("img").exists()).toBe(false);
    expect(view.find("div").exists()).toBe(false);
  });
});
