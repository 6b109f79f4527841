// @vitest-environment happy-dom
// The character list on the real data layer, with the host's dialogs and files over an in-memory table.
import "fake-indexeddb/auto";
import { Blob as NodeBlob } from "node:buffer";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { h } from "vue";
import type { Character } from "../data/schema";
import { useToastStore } from "../stores/toast";
import { fileHost } from "../test-support/file-host-standin";
import { imageHost, LOAD_ERROR, pngBytes } from "../test-support/image-host-standin";
import { scrollIntoView, useIntersectionObserverStandin } from "../test-support/intersection-observer-standin";
import { mountPage, settle, unmountPage } from "../test-support/page-shell";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";

vi.mock("../bridge", async () => (await import("../test-support/file-host-standin")).fileHostBridge);
// The in-memory IndexedDB clones Node's blobs but not the DOM's, so thumbnails are made as Node's.
vi.stubGlobal("Blob", NodeBlob);
useIntersectionObserverStandin();
const host = new SqlHostStandin();
useSqlHostStandin(host);
const folder = mkdtempSync(join(tmpdir(), "calvora-packages-"));
afterAll(() => {
  host.dispose();
  rmSync(folder, { recursive: true, force: true });
});
const inFolder = (name: string) => join(folder, name);
const { characterRepository, chatRepository } = await import("../data/database");
const { getThumbnail, putThumbnail, THUMBNAIL_SIZE } = await import("../data/thumbnails");
const { buildRpkg, parseRpkg } = await import("../exchange/rpkg");
const { readCharacterList, shownCharacters } = await import("./character-list");

type ListedCharacter = Awaited<ReturnType<typeof readCharacterList>>[number];

const listed = (name: string, lastUpdate: number, id = name): ListedCharacter => ({
  id,
  lastUpdate,
  name,
  definition: "",
  greetings: [],
  tagline: "",
  creatorNotes: null,
});

describe("shownCharacters", () => {
  const list = [listed("Lyra", 3), listed("Bob", 1), listed("Emily", 5), listed("alice", 2), listed("Zed", 3, "zed")];
  const names = (search: string, sort: Parameters<typeof shownCharacters>[2]) =>
    shownCharacters(list, search, sort).map((character) => character.id);

  it.each([
    ["", "newest-update", ["Emily", "Lyra", "zed", "alice", "Bob"]],
    ["", "oldest-update", ["Bob", "alice", "Lyra", "zed", "Emily"]],
    ["", "name", ["alice", "Bob", "Emily", "Lyra", "zed"]],
    ["LY", "newest-update", ["Emily", "Lyra"]],
    ["ly", "name", ["Emily", "Lyra"]],
    ["nobody", "name", []],
  ] as const)("search %j sorted by %s", (search, sort, expected) => {
    expect(names(search, sort)).toEqual(expected);
  });

  it("keeps the loaded order among equal keys", () => {
    const same = [listed("B", 1, "first"), listed("A", 1, "second"), listed("C", 1, "third")];
    expect(shownCharacters(same, "", "newest-update").map((character) => character.id)).toEqual(["first", "second", "third"]);
    expect(shownCharacters(same, "", "oldest-update").map((character) => character.id)).toEqual(["first", "second", "third"]);
  });
});

const AVATAR = `data:image/png;base64,${Buffer.from(pngBytes(7, 7)).toString("base64")}`;

function character(name: string, extra: Partial<Character> = {}): Character {
  return {
    id: `${name.toLowerCase().replace(/[^a-z]/g, "")}-0000000`,
    lastUpdate: 1_000,
    name,
    definition: `${name}'s definition`,
    greetings: ["Hello"],
    tagline: "",
    creatorNotes: "notes",
    avatar: null,
    ...extra,
  };
}

const stub = { render: () => h("p", "another page") };
let wrapper: VueWrapper | undefined;
const pageErrors: string[] = [];

async function openList(): Promise<VueWrapper> {
  ({ wrapper } = await mountPage(
    [
      { path: "/characters", name: "characters", component: () => import("./CharacterListPage.vue") },
      { path: "/character/:id", name: "character", component: stub },
      { path: "/create-character", name: "create-character", component: stub },
    ],
    "/characters",
    pageErrors,
  ));
  return wrapper;
}

const cardNames = (page: VueWrapper) => page.findAll("[data-character-card] h2").map((title) => title.text());
const card = (page: VueWrapper, name: string) =>
  page.findAll("[data-character-card]").find((entry) => entry.find("h2").text() === name)!;
const toastTexts = () => [...useToastStore().toasts.values()].map((toast) => [toast.type, toast.message]);
const storedIds = () => host.connection().prepare("SELECT id FROM characters ORDER BY id").pluck().all();

async function menuEntry(page: VueWrapper, name: string, entry: string): Promise<void> {
  await card(page, name).find('[title="More options"]').trigger("focusin");
  await card(page, name)
    .findAll("button")
    .find((button) => button.text() === entry)!
    .trigger("click");
  await settle();
}

beforeEach(() => {
  setActivePinia(createPinia());
  pageErrors.length = 0;
  fileHost.reset();
  imageHost.calls.length = 0;
  host.connection().exec("DELETE FROM characters; DELETE FROM chats");
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(async () => {
  await unmountPage(wrapper);
  wrapper = undefined;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

describe("the character list page", () => {
  it("reads every character without its avatar", async () => {
    await characterRepository.create(character("Nyx", { avatar: AVATAR }));
    const [row] = await readCharacterList();
    expect(row).not.toHaveProperty("avatar");
    expect(row).toMatchObject({ name: "Nyx", creatorNotes: "notes", greetings: ["Hello"] });
  });

  it("shows the top bar's buttons, the search and the sort, and says so when nothing is there", async () => {
    const page = await openList();
    expect(page.findAll("#button-slot .btn").map((button) => button.text())).toEqual(["Import Character", "Import from PNG", "+ Create Character"]);
    expect(page.find('#button-slot [title="Import character from PNG"]').exists()).toBe(true);
    expect(page.find('#button-slot input[type="file"]').attributes("accept")).toBe("image/png");
    expect(page.find('#button-slot a[title="Create a new character"]').attributes("href")).toBe("/create-character");
    expect(page.find("input[type=text]").attributes("placeholder")).toBe("Search by name");
    expect(page.findAll("option").map((option) => [option.attributes("value"), option.text()])).toEqual([
      ["newest-update", "Recently Updated"],
      ["oldest-update", "Oldest Updated"],
      ["name", "Name"],
    ]);
    expect(page.text()).toContain("no characters");
  });

  it("lists cards newest first, searches and sorts, with the tagline or else the definition", async () => {
    await characterRepository.create(character("Lyra", { lastUpdate: 3, tagline: "A singer\nof songs" }));
    await characterRepository.create(character("Emily", { lastUpdate: 5 }));
    await characterRepository.create(character("bob", { lastUpdate: 1 }));
    const page = await openList();
    expect(cardNames(page)).toEqual(["Emily", "Lyra", "bob"]);
    expect(card(page, "Lyra").find("p.fadeout").element.textContent).toBe("A singer\nof songs");
    expect(card(page, "Emily").find("p.fadeout").text()).toBe("Emily's definition");
    expect(card(page, "Emily").find("a").attributes("href")).toBe("/character/emily-0000000");

    await page.find("input[type=text]").setValue("LY");
    expect(cardNames(page)).toEqual(["Emily", "Lyra"]);
    await page.find("select").setValue("name");
    await page.find("input[type=text]").setValue("");
    expect(cardNames(page)).toEqual(["bob", "Emily", "Lyra"]);
    await page.find("input[type=text]").setValue("zzz");
    expect(page.findAll("[data-character-card]")).toHaveLength(0);
    expect(page.text()).toContain("no characters");
  });

  it("shows the cached thumbnail, or the placeholder", async () => {
    const id = await characterRepository.create(character("Nyx"));
    await characterRepository.create(character("Bare"));
    await putThumbnail(id, THUMBNAIL_SIZE, new Blob(["webp"], { type: "image/webp" }));
    const page = await openList();
    await settle();
    expect(card(page, "Nyx").find('img[alt="Nyx"]').exists()).toBe(true);
    expect(card(page, "Bare").find("img").exists()).toBe(false);
  });

  it("draws a long list a part at a time, every drawn card with its thumbnail", async () => {
    const insert = host
      .connection()
      .prepare("INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES (?, ?, ?, '', '[]', '')");
    const ids = Array.from({ length: 45 }, (_, index) => `many${String(index).padStart(6, "0")}`);
    for (const [index, id] of ids.entries()) {
      insert.run(id, index, `Many ${index}`);
      await putThumbnail(id, THUMBNAIL_SIZE, new Blob([id], { type: "image/webp" }));
    }
    const page = await openList();
    const drawnCards = () => page.findAll("[data-character-card]");
    const shownPictures = () => drawnCards().filter((entry) => entry.find("img").exists()).length;
    expect(drawnCards()).toHaveLength(40);
    expect(cardNames(page)[0]).toBe("Many 44");
    expect(shownPictures()).toBe(40);

    scrollIntoView(drawnCards().at(-1)!.element.nextElementSibling!);
    await settle();
    expect(drawnCards()).toHaveLength(45);
    expect(shownPictures()).toBe(45);

    await page.find("input[type=text]").setValue("many 4");
    expect(cardNames(page)).toEqual(["Many 44", "Many 43", "Many 42", "Many 41", "Many 40", "Many 4"]);
    expect(shownPictures()).toBe(6);
  });

  it("deletes a character after the confirmation and keeps the chats that name it", async () => {
    const userId = await characterRepository.create(character("User"));
    await characterRepository.create(character("Nyx"));
    await chatRepository.create({ name: "Chat", userCharacter: userId, characters: [userId], lore: [], createDate: 1, messages: [] });
    const page = await openList();

    await menuEntry(page, "User", "Delete");
    expect(page.find("dialog h3").text()).toBe("Delete Character");
    expect(page.find("dialog p").text()).toBe(
      "Are you sure you want to delete this character? This will break any existing chats with this character.",
    );
    await page.find('button[title="Confirm deletion"]').trigger("click");
    await settle();

    expect(cardNames(page)).toEqual(["Nyx"]);
    expect(host.connection().prepare("SELECT count(*) FROM chats").pluck().get()).toBe(1);
  });
});

describe("package export and import from the list", () => {
  it("exports one character whole under its file name through the save dialog", async () => {
    const nyx = character("Nyx the Mechanic!", { avatar: AVATAR });
    await characterRepository.create(nyx);
    const page = await openList();
    fileHost.answers.push(inFolder("nyx.rpkg"));

    await menuEntry(page, "Nyx the Mechanic!", "Export");
    await vi.waitFor(() => expect(toastTexts()).toEqual([["alert-success", "Character exported"]]));

    expect(fileHost.dialogs).toEqual([
      {
        command: "plugin:dialog|save",
        options: { defaultPath: "nyx_the_mechanic_.rpkg", filters: [{ name: "Roleplay Package", extensions: ["rpkg"] }] },
      },
    ]);
    const written = parseRpkg(new Uint8Array(readFileSync(inFolder("nyx.rpkg"))));
    const { creatorNotes: _notes, ...expected } = nyx;
    expect(written.characters).toEqual([expected]);
    expect(written.lore).toEqual([]);
  });

  it("shows nothing when the save dialog is cancelled", async () => {
    await characterRepository.create(character("Nyx"));
    const page = await openList();
    fileHost.answers.push(null);
    await menuEntry(page, "Nyx", "Export");
    expect(fileHost.dialogs).toHaveLength(1);
    expect(toastTexts()).toEqual([]);
  });

  it("reports a refused write as an unknown error and logs the host's text", async () => {
    await characterRepository.create(character("Nyx"));
    const page = await openList();
    fileHost.answers.push("/read-only/nyx.rpkg");
    fileHost.refusal = "failed to write bytes to file at path: /read-only/nyx.rpkg with error: Read-only file system";
    const logged = host.logRecords.length;

    await menuEntry(page, "Nyx", "Export");
    await vi.waitFor(() => expect(toastTexts()).toEqual([["alert-error", "Export failed: Unknown error"]]));
    expect(host.logRecords.slice(logged).map((record) => record.message).join("\n")).toContain("Read-only file system");
  });

  it("imports every character with its identifier and stamp, makes thumbnails and toasts once", async () => {
    await characterRepository.create(character("Existing", { lastUpdate: 3_000 }));
    const characters = [
      character("Alpha", { lastUpdate: 5_000, avatar: AVATAR }),
      character("Beta", { lastUpdate: 1_000 }),
      character("Gamma", { lastUpdate: 2_000, avatar: AVATAR }),
    ];
    writeFileSync(inFolder("three.rpkg"), buildRpkg({ characters }));
    const page = await openList();
    fileHost.answers.push(inFolder("three.rpkg"));

    await page.find("#button-slot button").trigger("click");
    await vi.waitFor(() => expect(cardNames(page)).toEqual(["Alpha", "Existing", "Gamma", "Beta"]));
    expect(toastTexts()).toEqual([["alert-success", "Character imported"]]);
    expect(fileHost.dialogs[0]).toEqual({
      command: "plugin:dialog|open",
      options: { multiple: false, directory: false, filters: [{ name: "Roleplay Package", extensions: ["rpkg"] }] },
    });
    const stored = await characterRepository.get("alpha-0000000");
    expect(stored).toEqual({ ...characters[0], creatorNotes: null });
    expect(imageHost.calls.map((call) => [call.data, call.maxDimension])).toEqual([
      [[...pngBytes(7, 7)], THUMBNAIL_SIZE],
      [[...pngBytes(7, 7)], THUMBNAIL_SIZE],
    ]);
    expect(await getThumbnail("alpha-0000000", THUMBNAIL_SIZE)).toBeDefined();
    expect(await getThumbnail("gamma-0000000", THUMBNAIL_SIZE)).toBeDefined();
    expect(await getThumbnail("beta-0000000", THUMBNAIL_SIZE)).toBeUndefined();
    await vi.waitFor(() => expect(card(page, "Alpha").find('img[alt="Alpha"]').exists()).toBe(true));

    // The same package again stops at its first character with the database's own error.
    fileHost.answers.push(inFolder("three.rpkg"));
    await page.find("#button-slot button").trigger("click");
    await vi.waitFor(() => expect(pageErrors).toEqual(["error returned from database: (code: 1555) UNIQUE constraint failed: characters.id"]));
    expect(storedIds()).toHaveLength(4);
  });

  it("keeps the characters stored before a failing one and reads the list no further", async () => {
    const broken = character("Broken", { avatar: "data:image/png;base64,AAAA" });
    writeFileSync(inFolder("two.rpkg"), buildRpkg({ characters: [character("First"), broken, character("Never")] }));
    const page = await openList();
    fileHost.answers.push(inFolder("two.rpkg"));

    await page.find("#button-slot button").trigger("click");
    await vi.waitFor(() => expect(pageErrors).toEqual([LOAD_ERROR]));
    expect(storedIds()).toEqual(["broken-0000000", "first-0000000"]);
    expect(cardNames(page)).toEqual([]);
    expect(toastTexts()).toEqual([]);
  });

  it("shows the reader's error for a bad package and nothing for a cancelled dialog", async () => {
    writeFileSync(inFolder("bad.rpkg"), "not a zip");
    const page = await openList();
    fileHost.answers.push(null);
    await page.find("#button-slot button").trigger("click");
    await settle();
    expect([pageErrors, toastTexts()]).toEqual([[], []]);

    fileHost.answers.push(inFolder("bad.rpkg"));
    await page.find("#button-slot button").trigger("click");
    await vi.waitFor(() => expect(pageErrors).toEqual(["invalid zip data"]));
  });
});

describe("PNG card import from the list", () => {
  function cardFile(data: Record<string, unknown>, type = "image/png"): File {
    const value = Buffer.from(JSON.stringify({ data })).toString("base64");
    const textChunk = [...Buffer.from("chara\0" + value)];
    const length = textChunk.length;
    const bytes = pngBytes(length >>> 24, (length >>> 16) & 0xff, (length >>> 8) & 0xff, length & 0xff, ...Buffer.from("tEXt"), ...textChunk, 0, 0, 0, 0);
    return new File([bytes], "card.png", { type });
  }

  async function pick(page: VueWrapper, file: File): Promise<void> {
    const input = page.find('#button-slot input[type="file"]').element as HTMLInputElement;
    Object.defineProperty(input, "files", { value: [file], configurable: true });
    input.dispatchEvent(new Event("change"));
    await settle();
  }

  const nyxCard = { name: "Nyx", description: "A mechanic.", first_mes: "Hi", alternate_greetings: ["Yo"] };

  it("stores the card's character with the file as its avatar, makes its thumbnail and toasts", async () => {
    const page = await openList();
    const file = cardFile({ ...nyxCard, extensions: { calvora: { tagline: "Sharp" } } });
    await pick(page, file);

    await vi.waitFor(() => expect(toastTexts()).toEqual([["alert-success", "Character imported"]]));
    expect(cardNames(page)).toEqual(["Nyx"]);
    const [id] = storedIds() as string[];
    const stored = await characterRepository.get(id!);
    const bytes = new Uint8Array(await file.arrayBuffer());
    expect(stored).toMatchObject({ name: "Nyx", definition: "A mechanic.", greetings: ["Hi", "Yo"], tagline: "Sharp", creatorNotes: null });
    expect(stored.avatar).toBe(`data:image/png;base64,${Buffer.from(bytes).toString("base64")}`);
    expect(imageHost.calls.map((call) => [call.data, call.maxDimension])).toEqual([[[...bytes], THUMBNAIL_SIZE]]);
    expect(await getThumbnail(id!, THUMBNAIL_SIZE)).toBeDefined();
  });

  it.each([
    ["a file of another type", cardFile(nyxCard, "image/jpeg"), "Can only import characters from PNG files"],
    ["a file that is no PNG", new File(["GIF89a"], "x.png", { type: "image/png" }), "Not a valid PNG file"],
    ["a card with an empty name", cardFile({ ...nyxCard, name: "" }), "Name is required"],
    ["a card without a first message", cardFile({ ...nyxCard, first_mes: undefined }), "Invalid input: expected string, received undefined"],
  ])("sends the root the error of %s and stores nothing", async (_case, file, message) => {
    const page = await openList();
    await pick(page, file);
    await vi.waitFor(() => expect(pageErrors).toEqual([message]));
    expect(storedIds()).toEqual([]);
    expect(toastTexts()).toEqual([]);
  });

  it("toasts a PNG without a card and stores nothing", async () => {
    const page = await openList();
    await pick(page, new File([pngBytes()], "plain.png", { type: "image/png" }));
    expect(toastTexts()).toEqual([["alert-error", "No character data found in PNG"]]);
    expect([pageErrors, storedIds()]).toEqual([[], []]);
  });
});
