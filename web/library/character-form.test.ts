import "fake-indexeddb/auto";
import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";
import { errorToastText } from "../app-errors";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";
import { holdNextImageCall, imageHost, LOAD_ERROR, pngBytes, standinReply } from "../test-support/image-host-standin";

vi.mock("../bridge", async () => (await import("../test-support/image-host-standin")).imageHostBridge);
const host = new SqlHostStandin();
useSqlHostStandin(host);
afterAll(() => host.dispose());
const { characterRepository } = await import("../data/database");
const { getThumbnail, putThumbnail } = await import("../data/thumbnails");
const { avatarFromFile } = await import("./avatar");
const { createAvatarPicker, createCharacter, newCharacterForm, saveCharacter } = await import("./character-form");

const rows = () => host.connection().prepare("SELECT id, name, definition, greetings, avatar FROM characters").all();
const bytesOf = async (blob: Blob | undefined) => (blob === undefined ? undefined : Array.from(new Uint8Array(await blob.arrayBuffer())));
const webpOf = (avatar: string) => Array.from(Buffer.from(avatar.slice(avatar.indexOf(",") + 1), "base64"));
const picked = (...payload: number[]) => new File([pngBytes(...payload)], "picture.png", { type: "image/png" });

/** The thrown value of a call that must fail, as the root's toast would show it. */
async function toastOf(action: () => Promise<unknown>): Promise<string | undefined> {
  try {
    await action();
  } catch (error) {
    return errorToastText(error);
  }
  throw new Error("the action did not fail");
}

beforeEach(() => {
  imageHost.calls.length = 0;
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

describe("createCharacter", () => {
  it.each([
    { name: "the untouched form", form: {}, toast: "Name is required\nDefinition is required" },
    { name: "an empty definition", form: { name: "Nyx" }, toast: "Definition is required" },
    { name: "a broken definition", form: { name: "Nyx", definition: "{% if x %}open" }, toast: "Definition contains a templating error" },
    {
      name: "a broken second greeting",
      form: { name: "Nyx", definition: "Fine", greetings: ["Hi", "{% for %}"] },
      toast: "Greeting 2 contains a templating error",
    },
  ])("refuses $name with its toast and stores nothing", async ({ form, toast }) => {
    const before = rows();
    const avatar = `data:image/webp;base64,${Buffer.from(pngBytes()).toString("base64")}`;
    expect(await toastOf(() => createCharacter({ ...newCharacterForm(), avatar, ...form }))).toBe(toast);
    expect(rows()).toEqual(before);
    expect(imageHost.calls).toEqual([]);
  });

  it("stores the form unchanged, blanks and empty greetings included, with a fresh id and no thumbnail without avatar", async () => {
    const form = { name: "   ", definition: "{{user}} meets {{ char | unknown }}", tagline: "", greetings: ["", "Hello"], avatar: null };
    const id = await createCharacter(form);
    expect(id).toMatch(/^[0-9A-Za-z]{11}$/);
    const stored = await characterRepository.get(id);
    expect(stored).toMatchObject({ ...form, creatorNotes: null });
    expect(Date.now() - stored.lastUpdate).toBeLessThan(10_000);
    expect(imageHost.calls).toEqual([]);
    expect(await getThumbnail(id, 512)).toBeUndefined();
  });

  it("stores the picked avatar and caches its 512 thumbnail under the new id", async () => {
    const form = { ...newCharacterForm(), name: "Nyx", definition: "A mechanic." };
    await createAvatarPicker(form).uploadAvatar(picked(1, 2));
    const id = await createCharacter(form);

    expect((await characterRepository.get(id)).avatar).toBe(form.avatar);
    expect(imageHost.calls.map((call) => call.maxDimension)).toEqual([1024, 512]);
    const thumbnail = await getThumbnail(id, 512);
    expect(thumbnail?.type).toBe("image/webp");
    expect(await bytesOf(thumbnail)).toEqual(Array.from(standinReply(webpOf(form.avatar!), 512)));
  });
});

describe("saveCharacter", () => {
  async function storedCharacter() {
    const id = await characterRepository.create({
      name: "Nyx",
      definition: "A mechanic.",
      tagline: "Sharp",
      greetings: ["Hi"],
      creatorNotes: "from the author",
      avatar: await avatarFromFile(picked(3)),
      lastUpdate: 1000,
    });
    imageHost.calls.length = 0;
    return { id, record: await characterRepository.get(id) };
  }

  it("writes the whole record back, keeps the creator's notes and remakes the thumbnail on every save", async () => {
    const { id, record } = await storedCharacter();
    record.tagline = "Sharper";
    record.greetings.push("");
    await saveCharacter(id, record);
    await saveCharacter(id, record);

    const stored = await characterRepository.get(id);
    expect(stored).toMatchObject({ tagline: "Sharper", greetings: ["Hi", ""], creatorNotes: "from the author" });
    expect(stored.lastUpdate).toBeGreaterThan(1000);
    expect(imageHost.calls.map((call) => call.maxDimension)).toEqual([512, 512]);
    expect(await bytesOf(await getThumbnail(id, 512))).toEqual(Array.from(standinReply(webpOf(record.avatar!), 512)));
  });

  it("stores avatar null and deletes the cached thumbnail after Remove", async () => {
    const { id, record } = await storedCharacter();
    await putThumbnail(id, 512, new Blob(["old"], { type: "image/webp" }));
    createAvatarPicker(record).removeAvatar();
    await saveCharacter(id, record);

    expect((await characterRepository.get(id)).avatar).toBeNull();
    expect(await getThumbnail(id, 512)).toBeUndefined();
    expect(imageHost.calls).toEqual([]);
  });

  it("stores nothing when a greeting is broken or the name is empty", async () => {
    const { id, record } = await storedCharacter();
    const before = await characterRepository.get(id);
    expect(await toastOf(() => saveCharacter(id, { ...record, greetings: ["{% if %}"] }))).toBe(
      "Greeting 1 contains a templating error",
    );
    expect(await toastOf(() => saveCharacter(id, { ...record, name: "" }))).toBe("Name is required");
    expect(await characterRepository.get(id)).toEqual(before);
  });

  it("keeps the written record when the thumbnail step fails, and shows why", async () => {
    const { id, record } = await storedCharacter();
    // A package may carry an avatar that is no inline picture; it is never fetched.
    record.avatar = "https://example.com/nyx.png";
    record.name = "Nyx II";
    expect(await toastOf(() => saveCharacter(id, record))).toMatch(/^Invalid data URL/);
    expect(await characterRepository.get(id)).toMatchObject({ name: "Nyx II", avatar: "https://example.com/nyx.png" });
  });
});

describe("avatar picker", () => {
  it("sets the form's avatar from a pick, and keeps it as it was when the host cannot read the file", async () => {
    const form = newCharacterForm();
    const picker = createAvatarPicker(form);
    await picker.uploadAvatar(picked(5));
    const first = form.avatar;
    expect(first).toMatch(/^data:image\/webp;base64,/);

    await expect(picker.uploadAvatar(new File(["not a picture"], "notes.txt"))).rejects.toBe(LOAD_ERROR);
    expect(form.avatar).toBe(first);
    expect(picker.processing.value).toBe(false);
    await picker.uploadAvatar(undefined);
    expect(form.avatar).toBe(first);
  });

  it("lands only the last choice when conversions finish out of order, and Remove beats a pending pick", async () => {
    const form = newCharacterForm();
    const picker = createAvatarPicker(form);
    const releaseFirst = holdNextImageCall();
    const first = picker.uploadAvatar(picked(1));
    const second = picker.uploadAvatar(picked(2));
    await second;
    expect(picker.processing.value).toBe(true);
    releaseFirst();
    await first;
    expect(picker.processing.value).toBe(false);
    expect(webpOf(form.avatar!)).toEqual(Array.from(standinReply(pngBytes(2), 1024)));

    const releasePending = holdNextImageCall();
    const pending = picker.uploadAvatar(picked(3));
    picker.removeAvatar();
    releasePending();
    await pending;
    expect(form.avatar).toBeNull();
  });
});
