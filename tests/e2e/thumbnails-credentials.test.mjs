import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { pageStarted, webpInfo } from "./fixtures.mjs";
import { launch, makeProfile } from "./harness.mjs";

// A byte reply comes back as Base64 so that it survives the trip to the test.
function call(session, command, args = {}, accept) {
  return session.exchange(command, args, { accept });
}

// A PNG drawn by the webview itself: `width` by `height`, half of it transparent, as a byte list.
const drawPng = `
  const [width, height] = args;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  context.fillStyle = "#c03020";
  context.fillRect(0, 0, width / 2, height);
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
  return Array.from(new Uint8Array(await blob.arrayBuffer()));
`;

const openCache = `
  const request = indexedDB.open("cache", 1);
  const db = await new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
    request.onupgradeneeded = () => reject(new Error("the page did not create the cache"));
  });
  const done = (transaction) => new Promise((resolve, reject) => {
    transaction.oncomplete = resolve;
    transaction.onerror = () => reject(transaction.error);
  });
  const result = (request) => new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
`;

describe("pictures and the thumbnail cache in the real webview", () => {
  const profile = makeProfile();
  let session;

  before(async () => {
    session = await launch({ profile });
    await pageStarted(session);
  });
  after(() => session?.close());

  test("process_image turns a page-made PNG into a bounded lossy WebP that keeps its alpha", async () => {
    const png = await session.run(drawPng, [1200, 600]);
    const answer = await call(session, "process_image", { data: png, maxDimension: 512 }, "application/octet-stream");
    assert.equal(answer.status, "ok", answer.body);
    assert.equal(answer.type, "application/octet-stream");
    const fitted = webpInfo(Buffer.from(answer.body, "base64"));
    assert.deepEqual(fitted, { lossy: true, alpha: true, width: 512, height: 256 });

    const smallPng = await session.run(drawPng, [300, 200]);
    const small = await call(session, "process_image", { data: smallPng, maxDimension: 512 });
    assert.equal(small.status, "ok", small.body);
    const kept = webpInfo(Buffer.from(small.body, "base64"));
    assert.deepEqual(kept, { lossy: true, alpha: true, width: 300, height: 200 });
  });

  test("process_image refuses what is not a picture with the host's text", async () => {
    const text = Array.from(Buffer.from("just some text"));
    assert.deepEqual(await call(session, "process_image", { data: text, maxDimension: 512 }), {
      status: "error",
      type: "text/plain; charset=utf-8",
      body: "Image load error: The image format could not be determined",
    });
  });

  test("the cache stores a thumbnail in IndexedDB and keeps it across a restart", async () => {
    const png = await session.run(drawPng, [800, 800]);
    const webp = await call(session, "process_image", { data: png, maxDimension: 512 }, "application/octet-stream");
    assert.equal(webp.status, "ok", webp.body);

    const written = await session.run(
      `${openCache}
      const [key, base64] = args;
      const bytes = Uint8Array.from(atob(base64), (char) => char.charCodeAt(0));
      const store = () => db.transaction("thumbnails", "readwrite").objectStore("thumbnails");
      const shape = { names: [...db.objectStoreNames], keyPath: store().keyPath, indexes: [...store().indexNames] };
      const write = db.transaction("thumbnails", "readwrite");
      write.objectStore("thumbnails").put(new Blob([bytes], { type: "image/webp" }), key);
      await done(write);
      const read = await result(db.transaction("thumbnails").objectStore("thumbnails").get(key));
      db.close();
      return { ...shape, type: read.type, size: read.size };`,
      ["char0001_512", webp.body],
    );
    const size = Buffer.from(webp.body, "base64").length;
    assert.deepEqual(written, { names: ["thumbnails"], keyPath: null, indexes: [], type: "image/webp", size });

    await session.close();
    session = await launch({ profile });
    await pageStarted(session);
    const kept = await session.run(
      `${openCache}
      const blob = await result(db.transaction("thumbnails").objectStore("thumbnails").get(args[0]));
      const keys = await result(db.transaction("thumbnails").objectStore("thumbnails").getAllKeys());
      db.close();
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let binary = "";
      for (const byte of bytes) binary += String.fromCharCode(byte);
      return { keys, type: blob.type, base64: btoa(binary) };`,
      ["char0001_512"],
    );
    assert.deepEqual(kept, { keys: ["char0001_512"], type: "image/webp", base64: webp.body });
  });
});

describe("credentials through the system credential store", () => {
  const profile = makeProfile();
  const keyring = profile.env.SECRET_FILE_TEST_PATH;
  let session;

  before(async () => {
    session = await launch({ profile });
  });
  after(() => session?.close());

  test("round-trip per kind and name, removing a missing one succeeds, and they outlive the program", async () => {
    const read = async (kind, name) => (await call(session, "read_credential", { kind, name })).body;
    const ok = { status: "ok", type: "application/json", body: null };

    assert.equal(await read("account", "bearer_token"), null);
    const write = (kind, name, value) => call(session, "write_credential", { kind, name, value });
    assert.deepEqual(await write("account", "bearer_token", "session-Zq81"), ok);
    assert.deepEqual(await write("preset", "bearer_token", "preset-Xk42"), ok);
    assert.equal(await read("account", "bearer_token"), "session-Zq81");
    assert.equal(await read("preset", "bearer_token"), "preset-Xk42");

    await write("preset", "bearer_token", "preset-Yw77");
    assert.equal(await read("preset", "bearer_token"), "preset-Yw77");
    assert.deepEqual(await call(session, "remove_credential", { kind: "preset", name: "bearer_token" }), ok);
    assert.deepEqual(await call(session, "remove_credential", { kind: "preset", name: "bearer_token" }), ok);
    assert.deepEqual(await call(session, "remove_credential", { kind: "preset", name: "never-stored" }), ok);
    assert.equal(await read("preset", "bearer_token"), null);
    assert.equal(await read("account", "bearer_token"), "session-Zq81");

    await session.close();
    session = await launch({ profile });
    assert.equal(await read("account", "bearer_token"), "session-Zq81");

    // Neither the log nor the keyring file holds a credential in clear.
    assert.ok(existsSync(keyring));
    for (const secret of ["session-Zq81", "preset-Xk42", "preset-Yw77"]) {
      assert.ok(!profile.readLog().includes(secret), `the log holds ${secret}`);
      assert.ok(!readFileSync(keyring).includes(secret), `the keyring file holds ${secret} in clear`);
    }
  });

  test("a kind outside the two is refused", async () => {
    const answer = await call(session, "read_credential", { kind: "other", name: "bearer_token" });
    assert.equal(answer.status, "error");
    assert.match(answer.body, /kind/);
  });
});

describe("credentials without a reachable credential store", () => {
  const profile = makeProfile();
  let session;

  before(async () => {
    session = await launch({
      profile,
      env: { SECRET_BACKEND: "service", DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(profile.root, "no-bus")}` },
    });
  });
  after(() => session?.close());

  test("every call fails with a clear message and nothing is kept", async () => {
    for (const [command, args] of [
      ["write_credential", { kind: "account", name: "bearer_token", value: "session-Zq81" }],
      ["read_credential", { kind: "account", name: "bearer_token" }],
      ["remove_credential", { kind: "account", name: "bearer_token" }],
    ]) {
      const answer = await call(session, command, args);
      assert.equal(answer.status, "error", command);
      assert.match(answer.body, /^The system credential store is not available: /, command);
    }
    assert.ok(!existsSync(profile.env.SECRET_FILE_TEST_PATH), "a credential went to a file");
  });
});
