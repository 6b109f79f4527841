// Fixtures several end-to-end files share: pictures written byte by byte, rows the tests start
// from, and the in-page lookup helpers.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { randomBytes } from "node:crypto";
import { deflateSync, inflateSync } from "node:zlib";
import { startModelServer } from "../servers/model-server.mjs";
import { launch, makeProfile } from "./harness.mjs";

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// An 8-bit RGB PNG of rows that each begin with their filter byte.
function rgbPng(width, height, rows, deflateOptions = {}) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", header),
    pngChunk("IDAT", deflateSync(rows, deflateOptions)),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

/**
 * The pixels of an 8-bit RGB or RGBA PNG (as the driver's screenshots are): `{ width, height, at(x, y) }`,
 * `at` answering [r, g, b].
 */
export function readPng(bytes) {
  const width = bytes.readUInt32BE(16);
  const height = bytes.readUInt32BE(20);
  const channels = { 2: 3, 6: 4 }[bytes[25]];
  assert.ok(bytes[24] === 8 && channels !== undefined, "an 8-bit RGB or RGBA PNG");
  const parts = [];
  for (let offset = 8; offset < bytes.length; ) {
    const length = bytes.readUInt32BE(offset);
    if (bytes.toString("latin1", offset + 4, offset + 8) === "IDAT") parts.push(bytes.subarray(offset + 8, offset + 8 + length));
    offset += 12 + length;
  }
  const packed = inflateSync(Buffer.concat(parts));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = packed[y * (stride + 1)];
    const line = packed.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? pixels[y * stride + i - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const upLeft = y > 0 && i >= channels ? pixels[(y - 1) * stride + i - channels] : 0;
      const paeth = () => {
        const p = left + up - upLeft;
        const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
        return a <= b && a <= c ? left : b <= c ? up : upLeft;
      };
      const predicted = [0, left, up, (left + up) >> 1, filter === 4 ? paeth() : 0][filter];
      pixels[y * stride + i] = (line[i] + predicted) & 0xff;
    }
  }
  return { width, height, at: (x, y) => [...pixels.subarray(y * stride + x * channels, y * stride + x * channels + 3)] };
}

/** An RGB PNG of the given size: left half red, right half blue. */
export function makePng(width, height) {
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set(x < width / 2 ? [200, 40, 30] : [30, 40, 200], 1 + x * 3);
  return rgbPng(width, height, Buffer.concat(Array.from({ length: height }, () => row)));
}

/** An RGB PNG of random pixels, stored without compression: about three bytes a pixel, as noise would be. */
export function makeNoisePng(width, height) {
  const rows = randomBytes((1 + width * 3) * height);
  for (let y = 0; y < height; y++) rows[y * (1 + width * 3)] = 0;
  return rgbPng(width, height, rows, { level: 0 });
}

/** Size, kind and transparency of a WebP file, read from its RIFF chunks. */
export function webpInfo(bytes) {
  assert.equal(bytes.toString("latin1", 0, 4), "RIFF");
  assert.equal(bytes.toString("latin1", 8, 12), "WEBP");
  const info = { lossy: false, alpha: false };
  for (let offset = 12; offset + 8 <= bytes.length; ) {
    const chunk = bytes.toString("latin1", offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    const data = offset + 8;
    if (chunk === "VP8X") {
      info.alpha = (bytes[data] & 0x10) !== 0;
      info.width = bytes.readUIntLE(data + 4, 3) + 1;
      info.height = bytes.readUIntLE(data + 7, 3) + 1;
    } else if (chunk === "ALPH") {
      info.alpha = true;
    } else if (chunk === "VP8 ") {
      info.lossy = true;
      info.width ??= bytes.readUInt16LE(data + 6) & 0x3fff;
      info.height ??= bytes.readUInt16LE(data + 8) & 0x3fff;
    }
    offset = data + size + (size % 2);
  }
  return info;
}

/**
 * Waits until the page has started: its first page is on screen and its thumbnail cache has asked for
 * IndexedDB (a later opening of the cache by a test waits behind the page's own).
 */
export async function pageStarted(session) {
  await session.waitFor("the page to start", () =>
    session.run(
      `return document.getElementById("main") !== null && (await indexedDB.databases()).some((database) => database.name === "cache");`,
    ),
  );
}

/** A generation preset row that points at a model server. */
export function insertPreset(session, { id, url, name = "Double", model = "test-model" }) {
  return session.sql(
    "INSERT INTO generation_presets (id, last_update, name, generation_provider, generation_server, generation_model) VALUES (?, ?, ?, ?, ?, ?)",
    [id, 1, name, "openai-compatible", url, model],
  );
}

/**
 * An empty chat between Ann (the user) and Cy, with a preset on the model server at `url` chosen in
 * the settings; waits for the database first.
 */
export async function insertChatWithPreset(session, { chatId, presetId, url, ann = "Aann0000001", cy = "Bcy00000001" }) {
  await session.waitFor("the database", () => session.sql("SELECT count(*) AS n FROM characters").then(() => true));
  for (const [id, name] of [[ann, "Ann"], [cy, "Cy"]]) {
    await session.sql("INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES (?, ?, ?, ?, ?, ?)", [
      id, 1, name, `${name} is a character.`, "[]", "",
    ]);
  }
  await insertPreset(session, { id: presetId, url });
  await session.sql("INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", [
    chatId, 1, "Harbour", ann, JSON.stringify([ann, cy]), "[]", 1, "[]",
  ]);
  await session.execute("localStorage.setItem('settings', JSON.stringify({ theme: 'cyber', preset: arguments[0] }))", [presetId]);
}

/**
 * For the tests of one suite: a model server, and the program with the chat of `insertChatWithPreset`
 * on it, started before them and ended after them. The answer holds `server` and `session` once up.
 */
export function chatOnModelServer({ chatId, presetId, profile = makeProfile(), env = {} }) {
  const running = {};
  before(async () => {
    running.server = await startModelServer();
    running.session = await launch({ profile, env });
    await insertChatWithPreset(running.session, { chatId, presetId, url: running.server.url });
  });
  after(async () => {
    await running.session?.close();
    await running.server?.close();
  });
  return running;
}

/** Resizes the program's window until the page's view is `width` × `height`. */
export async function resizeView(session, [width, height]) {
  await session.command("POST", "/window/rect", { width, height });
  await session.waitFor(`a ${width}×${height} view`, () =>
    session.execute("return innerWidth === arguments[0] && innerHeight === arguments[1]", [width, height]),
  );
}

/**
 * Runs script bodies in the page after the `dom` lookups: `inPage` once, `until` again and again
 * until the body answers something true.
 */
export function inPageHelpers(session, dom) {
  const inPage = (body, ...args) => session.execute(`${dom} ${body}`, args);
  const until = (description, body, ...args) => session.waitFor(description, () => inPage(body, ...args));
  return { inPage, until };
}

/** In-page lookups of chat tests: whether an element shows, shown elements by title, the messages, their texts, the composer, the open dialog, an element's middle, and two frames' wait. */
export const CHAT_LOOKUPS = `
  const shown = (el) => el !== undefined && el !== null && el.getClientRects().length > 0;
  const titled = (title) => [...document.querySelectorAll('[title="' + title + '"]')].filter(shown);
  const messages = () => [...document.querySelectorAll("[data-message-id]")];
  const texts = () => messages().map((el) => el.querySelector(".messageText")?.innerText.trim() ?? "");
  const composer = () => document.querySelector('[contenteditable][data-placeholder="Send a message..."]');
  const openDialog = () => document.querySelector("dialog[open]");
  // Where the real pointer clicks an element: its middle.
  const middle = (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };
  // Two frames: whatever the page does once it is shown has run.
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
`;

/** In-page lookups of form tests: whether an element shows, and elements found by their text, title or label. */
export const FORM_LOOKUPS = `
  const shown = (el) => el !== undefined && el !== null && el.getClientRects().length > 0;
  const byText = (root, selector, text) =>
    [...root.querySelectorAll(selector)].find((el) => el.textContent.trim() === text && shown(el));
  const byTitle = (title) => [...document.querySelectorAll("[title]")].find((el) => el.title === title && shown(el));
  const field = (label) => {
    const found = [...document.querySelectorAll("label")].find((el) => el.textContent.trim().startsWith(label));
    return found ? document.getElementById(found.htmlFor) : null;
  };
`;

/** Types into the field of a label as the user would, once it shows; `until` comes from `inPageHelpers` over `FORM_LOOKUPS`. */
export function typeInto(until, label, value) {
  return until(
    `the field ${label}`,
    `const el = field(arguments[0]);
    if (!shown(el)) return false;
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value").set.call(el, arguments[1]);
    el.dispatchEvent(new Event("input", { bubbles: true }));
    return true;`,
    label,
    value,
  );
}

/** Real key presses, sent to whatever has the focus; a press is a key or a list of modifiers ending in a key. */
export async function pressKeys(session, ...presses) {
  const actions = [];
  for (const press of presses) {
    const [modifiers, key] = Array.isArray(press) ? [press.slice(0, -1), press.at(-1)] : [[], press];
    for (const modifier of modifiers) actions.push({ type: "keyDown", value: modifier });
    actions.push({ type: "keyDown", value: key }, { type: "keyUp", value: key });
    for (const modifier of modifiers.reverse()) actions.push({ type: "keyUp", value: modifier });
  }
  await session.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await session.command("DELETE", "/actions");
}

/** On a chat creation or settings page: adds each named character through the character picker, in order. */
export async function chooseChatCharacters(session, names) {
  for (const name of names) {
    await session.waitFor(`${name} in the character picker`, () =>
      session.execute(
        `const el = document.querySelector('input[placeholder="Search Characters"]');
        if (el === null || el.getClientRects().length === 0) return false;
        el.focus();
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, arguments[0]);
        el.dispatchEvent(new Event("input", { bubbles: true }));
        el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
        return [...document.querySelectorAll("[data-role=selected-character]")].some((card) => card.innerText.includes(arguments[0]));`,
        [name],
      ),
    );
  }
}
