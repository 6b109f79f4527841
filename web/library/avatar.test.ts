import "fake-indexeddb/auto";
import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";
import { imageHost, LOAD_ERROR, pngBytes, standinReply } from "../test-support/image-host-standin";

vi.mock("../bridge", async () => (await import("../test-support/image-host-standin")).imageHostBridge);
// The thumbnail cache and the data layer open their stores when loaded.
const host = new SqlHostStandin();
useSqlHostStandin(host);
afterAll(() => host.dispose());
const { avatarFromFile, makeAvatarThumbnail } = await import("./avatar");
const { getThumbnail } = await import("../data/thumbnails");

const base64 = (bytes: ArrayLike<number>) => Buffer.from(Uint8Array.from(bytes)).toString("base64");
const bytesOf = async (blob: Blob | undefined) => (blob === undefined ? undefined : Array.from(new Uint8Array(await blob.arrayBuffer())));

beforeEach(() => {
  imageHost.calls.length = 0;
});

describe("avatarFromFile", () => {
  it("sends the file's bytes at 1024 and answers the reply as a standard Base64 WebP data URL", async () => {
    // Longer than one conversion chunk, with every byte value, so chunk seams and the alphabet both show.
    const picture = pngBytes(...Array.from({ length: 70_000 }, (_, i) => (i * 7) % 256));
    const avatar = await avatarFromFile(new Blob([picture], { type: "image/png" }));

    expect(imageHost.calls).toEqual([{ data: Array.from(picture), maxDimension: 1024, accept: "application/octet-stream", sent: "bytes" }]);
    const reply = standinReply(picture, 1024);
    expect(avatar).toBe(`data:image/webp;base64,${base64(reply)}`);
    expect(avatar).toMatch(/^data:image\/webp;base64,[A-Za-z0-9+/]+={0,2}$/);
  });

  it("fails with the host's text for a file that is no picture", async () => {
    await expect(avatarFromFile(new Blob(["just text"]))).rejects.toBe(LOAD_ERROR);
  });
});

describe("makeAvatarThumbnail", () => {
  it("caches the 512 reply for the avatar's own bytes under <id>_512, replacing an earlier one", async () => {
    const avatar = await avatarFromFile(new Blob([pngBytes(1, 2, 3)]));
    const webp = Array.from(Buffer.from(avatar.split(",")[1]!, "base64"));
    imageHost.calls.length = 0;

    await makeAvatarThumbnail("char0001", "data:image/png;base64," + base64(pngBytes(9)));
    await makeAvatarThumbnail("char0001", avatar);

    expect(imageHost.calls.map((call) => [call.data, call.maxDimension, call.accept])).toEqual([
      [Array.from(pngBytes(9)), 512, "application/octet-stream"],
      [webp, 512, "application/octet-stream"],
    ]);
    const stored = await getThumbnail("char0001", 512);
    expect(stored?.type).toBe("image/webp");
    expect(await bytesOf(stored)).toEqual(Array.from(standinReply(webp, 512)));
    expect(await getThumbnail("char0001", 1024)).toBeUndefined();
  });

  it("takes the picture's bytes directly in its second form", async () => {
    await makeAvatarThumbnail("card0001", pngBytes(4, 5));
    expect(imageHost.calls.map((call) => call.data)).toEqual([Array.from(pngBytes(4, 5))]);
    expect(await bytesOf(await getThumbnail("card0001", 512))).toEqual(Array.from(standinReply(pngBytes(4, 5), 512)));
  });

  it.each([
    ["a web address", "https://example.com/avatar.png"],
    ["a file path", "file:///etc/passwd"],
    ["a data URL that is no picture", "data:text/html;base64,PGI+aGk8L2I+"],
    ["a data URL without Base64", "data:image/png,rawtext"],
    ["an empty payload", "data:image/webp;base64,"],
    ["the empty text", ""],
  ])("refuses %s before any request and stores nothing", async (_name, avatar) => {
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    await expect(makeAvatarThumbnail("bad00001", avatar)).rejects.toThrow(/^Invalid data URL/);
    expect(fetchSpy).not.toHaveBeenCalled();
    expect(imageHost.calls).toEqual([]);
    expect(await getThumbnail("bad00001", 512)).toBeUndefined();
    fetchSpy.mockRestore();
  });

  it("fails with the host's text and keeps the earlier thumbnail when the picture cannot be read", async () => {
    await makeAvatarThumbnail("keep0001", pngBytes(7));
    const before = await bytesOf(await getThumbnail("keep0001", 512));
    await expect(makeAvatarThumbnail("keep0001", "data:image/gif;base64," + base64([1, 2, 3]))).rejects.toBe(LOAD_ERROR);
    expect(await bytesOf(await getThumbnail("keep0001", 512))).toEqual(before);
  });
});
