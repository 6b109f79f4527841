import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import { inPageHelpers, makePng, resizeView, webpInfo } from "./fixtures.mjs";
import { launch, makeProfile, pageOrigin, stopLeftoverPrograms } from "./harness.mjs";

afterEach(stopLeftoverPrograms);

const dom = `
  const cards = () => [...document.querySelectorAll("[data-character-card]")];
  const card = (name) => cards().find((el) => el.querySelector("h2")?.textContent === name);
  const names = () => cards().map((el) => el.querySelector("h2").textContent);
  const toastShown = (kind, text) => [...document.querySelectorAll(".toast ." + kind)].some((el) => el.innerText.trim() === text);
`;

const nyx = {
  id: "nyxPackaged01",
  name: "Nyx the Mechanic!",
  definition: "Nyx keeps a freighter running.",
  greetings: ["Hand me that spanner?", "Second"],
  tagline: "Sharp-tongued",
  creatorNotes: "stays home",
  avatar: `data:image/png;base64,${makePng(64, 32).toString("base64")}`,
};

function openList(session) {
  const { until } = inPageHelpers(session, dom);
  return session
    .navigate(`${pageOrigin}/characters`)
    .then(() => until("the character list", "return document.querySelector('input[placeholder=\"Search by name\"]') !== null"));
}

/** The cached thumbnail of a character, decoded from the card's picture. */
async function shownThumbnail(session, name) {
  const { until } = inPageHelpers(session, dom);
  const base64 = await until(
    `the thumbnail on ${name}'s card`,
    `const img = card(arguments[0])?.querySelector("img");
    if (!img || !img.complete || img.naturalWidth === 0) return false;
    const bytes = new Uint8Array(await (await fetch(img.src)).arrayBuffer());
    let binary = "";
    for (const byte of bytes) binary += String.fromCharCode(byte);
    return btoa(binary);`,
    name,
  );
  return webpInfo(Buffer.from(base64, "base64"));
}

/** A PNG card of the card text, placed after the end chunk with no valid CRC: the reader finds it all the same. */
function cardPng(cardText) {
  const chunk = Buffer.concat([Buffer.from("chara\0", "latin1"), Buffer.from(Buffer.from(cardText).toString("base64"), "latin1")]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(chunk.length);
  return Buffer.concat([makePng(600, 300), length, Buffer.from("tEXt", "latin1"), chunk, Buffer.alloc(4)]);
}

function pickCard(session, file) {
  const { until } = inPageHelpers(session, dom);
  return until(
    "the PNG picker",
    `const input = document.querySelector('#button-slot input[type="file"]');
    if (!input) return false;
    const bytes = Uint8Array.from(atob(arguments[0]), (char) => char.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], "card.png", { type: "image/png" }));
    input.files = transfer.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
    return true;`,
    file.toString("base64"),
  );
}

/** Picks the file at `path` in the list's PNG picker, as the file chooser does. */
async function chooseFile(session, path) {
  const input = await session.command("POST", "/element", { using: "css selector", value: '#button-slot input[type="file"]' });
  await session.command("POST", `/element/${Object.values(input)[0]}/value`, { text: path });
}

/** A PNG card of a character with two greetings. */
function cardFile(name) {
  return cardPng(JSON.stringify({ data: { name, description: "From a card.", first_mes: "Hi", alternate_greetings: ["Yo"] } }));
}

describe("characters leave and enter the library as packages and cards", () => {
  const exportProfile = makeProfile();
  const outside = join(exportProfile.root, "exports");
  const packagePath = join(outside, "nyx.rpkg");
  let session;

  before(() => mkdirSync(outside));
  after(() => session?.close());

  test("a character exported from the list is written through the save dialog", async () => {
    session = await launch({ profile: exportProfile, env: { CALVORA_TEST_DIALOG_ANSWER: join(outside, "nyx") } });
    await session.sql(
      "INSERT INTO characters (id, last_update, name, definition, greetings, tagline, creator_notes, avatar) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      [nyx.id, 1234, nyx.name, nyx.definition, JSON.stringify(nyx.greetings), nyx.tagline, nyx.creatorNotes, nyx.avatar],
    );
    await openList(session);
    const { until } = inPageHelpers(session, dom);
    await until(
      "the Export entry of the card",
      `card(arguments[0])?.querySelector('[title="More options"]')?.focus();
      const entry = [...(card(arguments[0])?.querySelectorAll("button") ?? [])].find((el) => el.textContent.trim() === "Export");
      if (!entry) return false;
      entry.click();
      return true;`,
      nyx.name,
    );
    await until("the export toast", "return toastShown('alert-success', 'Character exported')");
    await session.close();
    session = undefined;

    assert.ok(existsSync(packagePath));
    const bytes = readFileSync(packagePath);
    assert.equal(bytes.toString("latin1", 30, 38), "mimetype");
    assert.equal(bytes.toString("latin1", 38, 66), "application/vnd.calvora.rpkg");
  });

  test("the package imported into a fresh profile keeps identifier and stamp, and its thumbnail shows", async () => {
    session = await launch({ profile: makeProfile(), env: { CALVORA_TEST_DIALOG_ANSWER: packagePath } });
    await openList(session);
    const { until, inPage } = inPageHelpers(session, dom);
    await inPage('[...document.querySelectorAll("#button-slot button")].find((el) => el.textContent.trim() === "Import Character").click()');
    await until("the import toast", "return toastShown('alert-success', 'Character imported')");
    await until("the imported card", "return names().includes(arguments[0])", nyx.name);

    const [row] = await session.select("SELECT * FROM characters WHERE id = $1", [nyx.id]);
    assert.deepEqual(
      [row.last_update, row.name, row.definition, JSON.parse(row.greetings), row.tagline, row.creator_notes, row.avatar],
      [1234, nyx.name, nyx.definition, nyx.greetings, nyx.tagline, null, nyx.avatar],
    );
    assert.deepEqual(await shownThumbnail(session, nyx.name), { lossy: true, alpha: false, width: 64, height: 32 });

    // The same package again: the database refuses the identifier it already holds, in its own words.
    await inPage('[...document.querySelectorAll("#button-slot button")].find((el) => el.textContent.trim() === "Import Character").click()');
    await until("the refusal", "return toastShown('alert-error', arguments[0])", "error returned from database: (code: 1555) UNIQUE constraint failed: characters.id");
    assert.equal((await session.select("SELECT count(*) AS n FROM characters WHERE id = $1", [nyx.id]))[0].n, 1);
  });

  test("a PNG card becomes a character whose avatar is the file and whose thumbnail shows", async () => {
    const file = cardPng(JSON.stringify({ data: { name: "Carded", description: "From a card.", first_mes: "Hi", alternate_greetings: ["Yo"] } }));
    await pickCard(session, file);
    const { until } = inPageHelpers(session, dom);
    await until("the card import toast", "return toastShown('alert-success', 'Character imported')");
    const [row] = await session.select("SELECT * FROM characters WHERE name = 'Carded'");
    assert.equal(row.avatar, `data:image/png;base64,${file.toString("base64")}`);
    assert.deepEqual(JSON.parse(row.greetings), ["Hi", "Yo"]);
    assert.deepEqual(await shownThumbnail(session, "Carded"), { lossy: true, alpha: false, width: 512, height: 256 });
  });

  test("the same card picked twice through the file chooser gives two characters", async () => {
    const path = join(outside, "twice.png");
    writeFileSync(path, cardFile("Twice"));
    const { until } = inPageHelpers(session, dom);
    const stored = () => session.select("SELECT id FROM characters WHERE name = 'Twice'");
    for (const count of [1, 2]) {
      await chooseFile(session, path);
      await session.waitFor(`character number ${count}`, async () => (await stored()).length === count);
    }
    await until("both cards", "return names().filter((name) => name === 'Twice').length === 2");
    const [first, second] = await stored();
    assert.notEqual(first.id, second.id);
  });

  test("a card whose texts are cut inside an emoji is stored with the lost half as U+FFFD", async () => {
    // Valid JSON that the page parses: each escape is half of a surrogate pair.
    const file = cardPng('{"data":{"name":"Half \\ud83d","description":"cut \\ud83d","first_mes":"\\ude00 hi \\ud83d\\ude00","alternate_greetings":[]}}');
    await pickCard(session, file);
    const [row] = await session.waitFor("the stored character", async () => {
      const rows = await session.select("SELECT name, definition, greetings FROM characters WHERE name LIKE 'Half%'");
      return rows.length === 1 ? rows : false;
    });
    // Inside a column of JSON text the half stays an escape, which is valid JSON and reads back as it was.
    assert.deepEqual(
      { name: row.name, definition: row.definition, greetings: JSON.parse(row.greetings) },
      { name: "Half \ufffd", definition: "cut \ufffd", greetings: ["\ude00 hi \u{1f600}"] },
    );
  });

  test("a card imported at the top of a list that fills the window comes in there, the list staying where it was", async () => {
    await resizeView(session, [500, 400]);
    await openList(session);
    const { until } = inPageHelpers(session, dom);
    const main = "document.getElementById('main')";
    await until("a list longer than its view, read from its top", `return cards().length >= 5 && ${main}.scrollHeight > ${main}.clientHeight + 400 && ${main}.scrollTop === 0`);
    const path = join(outside, "newest.png");
    writeFileSync(path, cardFile("Newest"));
    await chooseFile(session, path);
    await until("the new card first", "return names()[0] === 'Newest'");
    const seen = await session.run(
      `${dom} await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const view = ${main}.getBoundingClientRect();
      const from = (el) => Math.round(el.getBoundingClientRect().top - view.top);
      return { scrollTop: ${main}.scrollTop, search: from(document.querySelector('input[placeholder="Search by name"]')), card: from(card("Newest")), height: Math.round(view.height) };`,
    );
    assert.equal(seen.scrollTop, 0, JSON.stringify(seen));
    assert.ok(seen.search >= 0 && seen.card > seen.search && seen.card < seen.height, JSON.stringify(seen));
    await session.screenshot("characters-after-png-import");
  });
});
