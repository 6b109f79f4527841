// @vitest-environment happy-dom
import { flushPromises, mount } from "@vue/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h, onErrorCaptured, Suspense } from "vue";
import { getThumbnail } from "../thumbnail-cache-seam";
import Avatar from "./avatar.vue";

// The cache lives in IndexedDB, which the test page lacks; this stands in for its reader.
vi.mock("../thumbnail-cache-seam", () => ({ getThumbnail: vi.fn() }));
const cache = vi.mocked(getThumbnail);

afterEach(() => vi.restoreAllMocks());

function mountAvatar(captured: unknown[] = []) {
  const host = defineComponent({
    setup() {
      onErrorCaptured((error) => {
        captured.push(error);
        return false;
      });
      const avatar = () => h(Avatar, { characterId: "abcdefgh123", alt: "Ada", size: 512, class: "rounded" });
      return () => h(Suspense, null, { default: avatar });
    },
  });
  return mount(host);
}

describe("avatar", () => {
  it("shows the cached thumbnail and revokes its object URL when it leaves", async () => {
    cache.mockResolvedValue(new Blob(["webp"], { type: "image/webp" }));
    const revoke = vi.spyOn(URL, "revokeObjectURL");
    const view = mountAvatar();
    await flushPromises();

    expect(cache).toHaveBeenCalledWith("abcdefgh123", 512);
    const image = view.find("img");
    const url = image.attributes("src");
    expect(url).toMatch(/^blob:/);
    expect(image.attributes("alt")).toBe("Ada");
    expect(image.classes()).toContain("rounded");

    view.unmount();
    expect(revoke).toHaveBeenCalledWith(url);
  });

  it("shows the placeholder icon when there is no thumbnail and revokes nothing", async () => {
    cache.mockResolvedValue(undefined);
    const revoke = vi.spyOn(URL, "revokeObjectURL");
    const view = mountAvatar();
    await flushPromises();

    expect(view.find("img").exists()).toBe(false);
    const placeholder = view.find("div.aspect-square");
    expect(placeholder.classes()).toEqual(expect.arrayContaining(["w-full", "bg-base-100", "rounded"]));
    expect(placeholder.find("svg").classes()).toContain("lucide-user-round-icon");
    view.unmount();
    expect(revoke).not.toHaveBeenCalled();
  });

  it("hands a failed cache read up as an error and renders nothing", async () => {
    cache.mockRejectedValue(new Error("IndexedDB read failed"));
    const captured: unknown[] = [];
    const view = mountAvatar(captured);
    await flushPromises();
    expect(captured).toEqual([new Error("IndexedDB read failed")]);
    expect(view.find("img").exists()).toBe(false);
    expect(view.find("div").exists()).toBe(false);
  });
});
