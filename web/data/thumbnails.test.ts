import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { InvokeOptions } from "../bridge";
import { pictureCall, type ImageCall } from "../test-support/image-host-standin";
import { SqlHostStandin } from "../test-support/sql-host-standin";

// The picture command is native code that only the running program has (the end-to-end tests use
// it); here a stand-in answers it: a PNG-signed input becomes "webp <bound>:<input bytes>", anything
// else is refused with the host's text. SQL and log calls reach the SQL stand-in.
const hosts = vi.hoisted(() => ({
  sql: undefined as SqlHostStandin | undefined,
  imageCalls: [] as ImageCall[],
  imageCallsInFlight: 0,
  mostImageCallsInFlight: 0,
}));

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

async function processImageStandin(args: unknown, options?: InvokeOptions): Promise<ArrayBuffer> {
  const call = pictureCall(args, options);
  const { data, maxDimension } = call;
  hosts.imageCalls.push(call);
  hosts.imageCallsInFlight++;
  hosts.mostImageCallsInFlight = Math.max(hosts.mostImageCallsInFlight, hosts.imageCallsInFlight);
  try {
    await new Promise((resolve) => setTimeout(resolve, 5));
    if (!PNG_SIGNATURE.every((byte, index) => data[index] === byte)) {
      throw "Image load error: The image format could not be determined";
    }
    return new TextEncoder().encode(`webp ${String(maxDimension)}:${data.join(",")}`).buffer;
  } finally {
    hosts.imageCallsInFlight--;
  }
}

vi.mock("../bridge", () => ({
  invoke: (command: string, args: Record<string, unknown>, options?: InvokeOptions) => {
    if (command === "process_image") return processImageStandin(args, options);
    return hosts.sql ? hosts.sql.invoke(command, args) : Promise.reject("no host");
  },
}));

type ThumbnailModule = typeof import("./thumbnails");

/** A start of the page's cache module on the given browser storage. */
async function loadCache(storage: IDBFactory): Promise<ThumbnailModule> {
  globalThis.indexedDB = storage;
  vi.resetModules();
  return import("./thumbnails");
}

function rawCache(storage: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = storage.open("cache");
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function storedKeys(db: IDBDatabase): Promise<IDBValidKey[]> {
  return new Promise((resolve, reject) => {
    const request = db.transaction("thumbnails").objectStore("thumbnails").getAllKeys();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

const webp = (text: string) => new Blob([text], { type: "image/webp" });
const textOf = async (blob: Blob | undefined) => (blob === undefined ? undefined : blob.text());

let storage: IDBFactory;
let thumbnails: ThumbnailModule;

beforeEach(async () => {
  hosts.sql = new SqlHostStandin();
  hosts.imageCalls.length = 0;
  hosts.mostImageCallsInFlight = 0;
  storage = new IDBFactory();
  thumbnails = await loadCache(storage);
});

afterEach(() => {
  hosts.sql?.dispose();
  hosts.sql = undefined;
});

describe("the cache store", () => {
  it("is IndexedDB cache version 1 with one key-less store, entries under <id>_<size>", async () => {
    await thumbnails.putThumbnail("abcdefgh", 512, webp("a"));
    const db = await rawCache(storage);
    expect(db.version).toBe(1);
    expect([...db.objectStoreNames]).toEqual(["thumbnails"]);
    const store = db.transaction("thumbnails").objectStore("thumbnails");
    expect(store.keyPath).toBeNull();
    expect(store.autoIncrement).toBe(false);
    expect([...store.indexNames]).toEqual([]);
    expect(await storedKeys(db)).toEqual(["abcdefgh_512"]);
    db.close();
  });

  it("puts, replaces, reads and deletes per character and size", async () => {
    const { putThumbnail, getThumbnail, deleteThumbnail } = thumbnails;
    await putThumbnail("abcdefgh", 512, webp("first"));
    await putThumbnail("abcdefgh", 512, webp("second"));
    await putThumbnail("zyxwvuts", 512, webp("other"));

    const stored = await getThumbnail("abcdefgh", 512);
    expect(stored).toBeInstanceOf(Blob);
    expect(stored?.type).toBe("image/webp");
    expect(await textOf(stored)).toBe("second");
    expect(await getThumbnail("abcdefgh", 1024)).toBeUndefined();
    expect(await getThumbnail("nobody00", 512)).toBeUndefined();

    await deleteThumbnail("abcdefgh", 512);
    await deleteThumbnail("abcdefgh", 512);
    await deleteThumbnail("nobody00", 1024);
    expect(await getThumbnail("abcdefgh", 512)).toBeUndefined();
    expect(await textOf(await getThumbnail("zyxwvuts", 512))).toBe("other");
  });

  it("reads many characters' thumbnails of one size at once, leaving out those without one", async () => {
    const { putThumbnail, getThumbnails } = thumbnails;
    await putThumbnail("abcdefgh", 512, webp("a"));
    await putThumbnail("zyxwvuts", 512, webp("z"));
    await putThumbnail("nosmall0", 1024, webp("large"));

    const found = await getThumbnails(["zyxwvuts", "nobody00", "nosmall0", "abcdefgh"], 512);
    expect([...found.keys()]).toEqual(["zyxwvuts", "abcdefgh"]);
    expect(await textOf(found.get("zyxwvuts"))).toBe("z");
    expect(await textOf(found.get("abcdefgh"))).toBe("a");
    expect((await getThumbnails([], 512)).size).toBe(0);
  });

  it("keeps its entries for the next start of the page", async () => {
    await thumbnails.putThumbnail("abcdefgh", 512, webp("kept"));
    const next = await loadCache(storage);
    expect(await textOf(await next.getThumbnail("abcdefgh", 512))).toBe("kept");
  });

  it("fails its opening and every use with the reason when the cache cannot be opened", async () => {
    const newer = new IDBFactory();
    await new Promise<void>((resolve, reject) => {
      const request = newer.open("cache", 2);
      request.onsuccess = () => {
        request.result.close();
        resolve();
      };
      request.onerror = () => reject(request.error);
    });
    const unopened = await loadCache(newer);
    await expect(unopened.thumbnailCacheOpened()).rejects.toMatchObject({ name: "VersionError" });
    await expect(unopened.getThumbnail("abcdefgh", 512)).rejects.toMatchObject({ name: "VersionError" });
    await expect(unopened.putThumbnail("abcdefgh", 512, webp("a"))).rejects.toMatchObject({ name: "VersionError" });
  });
});

describe("processImage", () => {
  it("sends the bytes and the bound, asking for bytes back, and answers the host's bytes", async () => {
    const png = new Uint8Array([...PNG_SIGNATURE, 1, 2, 3]);
    const inBuffer = await thumbnails.processImage(png.buffer, 1024);
    // A view into a larger buffer sends only its own bytes.
    const view = new Uint8Array([9, 9, ...png, 9]).subarray(2, 2 + png.length);
    const inView = await thumbnails.processImage(view, 512);

    const expectedData = [...PNG_SIGNATURE, 1, 2, 3];
    expect(hosts.imageCalls).toEqual([
      { data: expectedData, maxDimension: 1024, accept: "application/octet-stream", sent: "bytes" },
      { data: expectedData, maxDimension: 512, accept: "application/octet-stream", sent: "bytes" },
    ]);
    expect(new TextDecoder().decode(inBuffer)).toBe(`webp 1024:${expectedData.join(",")}`);
    expect(new TextDecoder().decode(inView)).toBe(`webp 512:${expectedData.join(",")}`);
  });

  it("rejects with the host's text unchanged", async () => {
    await expect(thumbnails.processImage(new TextEncoder().encode("plain text"), 512)).rejects.toBe(
      "Image load error: The image format could not be determined",
    );
  });
});

describe("clearThumbnailCache", () => {
  const pngBytes = (...tail: number[]) => [...PNG_SIGNATURE, ...tail];
  const pngUrl = (...tail: number[]) => `data:image/png;base64,${Buffer.from(pngBytes(...tail)).toString("base64")}`;

  function storeCharacter(id: string, avatar: string | null) {
    const insert = "INSERT INTO characters (id, last_update, name, definition, greetings, tagline, avatar)";
    hosts.sql!.connection().prepare(`${insert} VALUES (?, 1, ?, '', '[]', '', ?)`).run(id, id, avatar);
  }

  it("rebuilds one 512 thumbnail per character with an avatar, logging each failure and going on", async () => {
    storeCharacter("char0001", pngUrl(1));
    storeCharacter("char0002", null);
    storeCharacter("char0003", "");
    storeCharacter("char0004", "no comma at all");
    storeCharacter("char0005", `data:text/html;base64,${btoa("<script>alert(1)</script>")}`);
    storeCharacter("char0006", "https://example.com/avatar.png");
    storeCharacter("char0007", `data:image/png;base64,${btoa("not a picture")}`);
    storeCharacter("char0008", pngUrl(2, 3));
    // Left over: a deleted character's entry, one for a character now without avatar, another size.
    await thumbnails.putThumbnail("gone0001", 512, webp("stale"));
    await thumbnails.putThumbnail("char0002", 512, webp("stale"));
    await thumbnails.putThumbnail("char0001", 1024, webp("stale"));

    await thumbnails.clearThumbnailCache();

    const db = await rawCache(storage);
    expect((await storedKeys(db)).sort()).toEqual(["char0001_512", "char0008_512"]);
    db.close();
    const first = await thumbnails.getThumbnail("char0001", 512);
    expect(first?.type).toBe("image/webp");
    expect(await textOf(first)).toBe(`webp 512:${pngBytes(1).join(",")}`);
    const second = await thumbnails.getThumbnail("char0008", 512);
    expect(await textOf(second)).toBe(`webp 512:${pngBytes(2, 3).join(",")}`);

    // Only decodable pictures reach the host, one call at a time, in the rows' order.
    expect(hosts.imageCalls.map((call) => [call.data, call.maxDimension])).toEqual([
      [pngBytes(1), 512],
      [[...new TextEncoder().encode("not a picture")], 512],
      [pngBytes(2, 3), 512],
    ]);
    expect(hosts.mostImageCallsInFlight).toBe(1);

    const errors = () => hosts.sql!.logRecords.filter((record) => record.level === 5);
    await vi.waitFor(() => expect(errors()).toHaveLength(4));
    expect(errors().map(({ level, message }) => ({ level, message: JSON.parse(message) }))).toEqual([
      {
        level: 5,
        message: [
          "Failed to regenerate thumbnail for character char0004:",
          'Invalid data URL: an avatar must begin with "data:image/<type>;base64,"',
        ],
      },
      {
        level: 5,
        message: [
          "Failed to regenerate thumbnail for character char0005:",
          'Invalid data URL: an avatar must begin with "data:image/<type>;base64,"',
        ],
      },
      {
        level: 5,
        message: [
          "Failed to regenerate thumbnail for character char0006:",
          'Invalid data URL: an avatar must begin with "data:image/<type>;base64,"',
        ],
      },
      {
        level: 5,
        message: [
          "Failed to regenerate thumbnail for character char0007:",
          "Image load error: The image format could not be determined",
        ],
      },
    ]);
  });

  it("empties the cache even when no character has an avatar", async () => {
    await thumbnails.putThumbnail("gone0001", 512, webp("stale"));
    await thumbnails.clearThumbnailCache();
    const db = await rawCache(storage);
    expect(await storedKeys(db)).toEqual([]);
    db.close();
    expect(hosts.imageCalls).toEqual([]);
  });
});
