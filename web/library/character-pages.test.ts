// @vitest-environment happy-dom
import "fake-indexeddb/auto";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h, onErrorCaptured, Suspense, type Component } from "vue";
import { createMemoryHistory, createRouter, RouterView, type Router } from "vue-router";
import { errorToastText } from "../app-errors";
import { useToastStore } from "../stores/toast";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";
import { pngBytes } from "../test-support/image-host-standin";

vi.mock("../bridge", async () => (await import("../test-support/image-host-standin")).imageHostBridge);
const host = new SqlHostStandin();
useSqlHostStandin(host);
afterAll(() => host.dispose());
const { characterRepository } = await import("../data/database");
const { getThumbnail } = await import("../data/thumbnails");
const { makeAvatarThumbnail } = await import("./avatar");
const CharacterCreate = (await import("./CharacterCreatePage.vue")).default;
const CharacterEdit = (await import("./CharacterPage.vue")).default;
const GreetingEditor = (await import("./CharacterGreetingEditor.vue")).default;
const ImageViewerModal = (await import("./ImageViewerModal.vue")).default;

const DEFINITION_PLACEHOLDER =
  "Nyx is a resourceful mechanic with a dry sense of humor. She keeps a small freighter running at the edge of known space and trusts {{user}} more than she lets on.";
const GREETING_PLACEHOLDER =
  "Nyx looks up from beneath the freighter's engine housing. “{{user}}, you're just in time. Hand me that spanner?”";

interface Page {
  wrapper: VueWrapper;
  router: Router;
  errors: (string | undefined)[];
}

/** A page under the root's error handling, reached through its route. */
async function openPage(path: string): Promise<Page> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: "/characters", name: "characters", component: { render: () => h("p", "character list") } },
      { path: "/create-character", name: "create-character", component: CharacterCreate as Component },
      { path: "/character/:id", name: "character", component: CharacterEdit as Component },
    ],
  });
  const errors: (string | undefined)[] = [];
  const Root = defineComponent({
    setup() {
      onErrorCaptured((error) => {
        errors.push(errorToastText(error));
        return false;
      });
      return () => h(RouterView, null, { default: ({ Component }: { Component: Component }) => h(Suspense, null, () => h(Component)) });
    },
  });
  await router.push(path);
  const wrapper = mount(Root, { global: { plugins: [router] }, attachTo: document.body });
  await vi.waitFor(() => expect(wrapper.find(".card, p").exists() || errors.length > 0).toBe(true));
  return { wrapper, router, errors };
}

const titled = (page: Page, title: string) => page.wrapper.find(`[title="${title}"]`);

async function pick(page: Page, file: File): Promise<void> {
  const input = page.wrapper.find('input[type="file"]').element as HTMLInputElement;
  Object.defineProperty(input, "files", { value: [file], configurable: true });
  input.dispatchEvent(new Event("change"));
  await flushPromises();
}

async function typeGreeting(page: Page, value: string): Promise<void> {
  const element = page.wrapper.find("[contenteditable]").element as HTMLElement;
  element.textContent = value;
  element.dispatchEvent(new Event("input"));
  await flushPromises();
}

beforeEach(() => {
  setActivePinia(createPinia());
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  document.body.innerHTML = "";
});

describe("creation form", () => {
  it("shows every label, help line and placeholder, and the creation form's picker", async () => {
    const page = await openPage("/create-character");
    const normalized = (selector: string) => page.wrapper.findAll(selector).map((el) => el.text().replace(/\s+/g, " "));
    expect(normalized(".label")).toEqual([
      "Character Name",
      "Character Definition (Required)",
      "Tagline (Optional)",
      "Greetings (Optional)",
    ]);
    expect(normalized("p")).toEqual([
      "This text guides the AI's personality, behavior, knowledge, and the kind of character it should play.",
      "A brief description shown only in the UI",
      "Sets the opening message for a chat. Additional greetings are added as swipes.",
    ]);
    expect(page.wrapper.find("#character-definition").attributes("placeholder")).toBe(DEFINITION_PLACEHOLDER);
    expect(page.wrapper.find("#character-tagline").attributes("placeholder")).toBe("A sharp-tongued mechanic with a secret.");
    expect(page.wrapper.find('input[type="file"]').attributes("accept")).toBe("image/*");
    expect(titled(page, "Upload an optional profile image").text()).toBe("Upload Avatar");
    expect(titled(page, "Remove avatar image").exists()).toBe(false);
    expect(page.wrapper.find(".divider").exists()).toBe(false);
    expect(titled(page, "Create character").text()).toBe("Create");
    expect(page.wrapper.find("img").exists()).toBe(false);
  });

  it("sends the root the untouched form's problems one per line and stays open", async () => {
    const page = await openPage("/create-character");
    await titled(page, "Create character").trigger("click");
    await vi.waitFor(() => expect(page.errors).toEqual(["Name is required\nDefinition is required"]));
    expect(page.router.currentRoute.value.name).toBe("create-character");
  });

  it("creates the character with greetings and avatar, toasts and returns to the list", async () => {
    const page = await openPage("/create-character");
    await page.wrapper.find("#character-name").setValue("Nyx");
    await page.wrapper.find("#character-definition").setValue("A mechanic who knows {{user}}.");
    await titled(page, "Add greeting").trigger("click");
    expect(page.wrapper.find("[contenteditable]").attributes("data-placeholder")).toBe(GREETING_PLACEHOLDER);
    await typeGreeting(page, "Hand me that spanner.");
    await titled(page, "Add greeting").trigger("click");
    await pick(page, new File([pngBytes(1)], "nyx.png"));
    await vi.waitFor(() => expect(page.wrapper.find('img[alt="Nyx avatar"]').exists()).toBe(true));
    expect(titled(page, "Remove avatar image").text()).toBe("Remove");
    const shownAvatar = page.wrapper.find('img[alt="Nyx avatar"]').attributes("src");

    await titled(page, "Create character").trigger("click");
    await vi.waitFor(() => expect(page.router.currentRoute.value.name).toBe("characters"));
    const [row] = host.connection().prepare("SELECT id, greetings, avatar FROM characters WHERE name = 'Nyx'").all() as {
      id: string;
      greetings: string;
      avatar: string;
    }[];
    expect(JSON.parse(row!.greetings)).toEqual(["Hand me that spanner.", ""]);
    expect(row!.avatar).toBe(shownAvatar);
    expect(row!.avatar).toMatch(/^data:image\/webp;base64,/);
    expect(await getThumbnail(row!.id, 512)).toBeDefined();
    expect([...useToastStore().toasts.values()]).toEqual([{ message: "Character created", type: "alert-success" }]);
    expect(page.errors).toEqual([]);
  });
});

describe("greeting editor", () => {
  it.each([
    { count: 0, shown: ["Add greeting"], position: undefined },
    { count: 1, shown: ["Remove this greeting", "Add greeting"], position: undefined },
    { count: 3, shown: ["Previous greeting", "Next greeting", "Remove this greeting", "Add greeting"], position: "1 / 3" },
  ])("with $count greetings offers $shown", ({ count, shown, position }) => {
    const wrapper = mount(GreetingEditor, {
      props: { greetings: Array.from({ length: count }, (_, i) => `g${i + 1}`), placeholder: "Say hi" },
    });
    expect(wrapper.findAll("button").map((button) => button.attributes("title"))).toEqual(shown);
    expect(wrapper.find("[contenteditable]").exists()).toBe(count > 0);
    expect(wrapper.find("span").exists() ? wrapper.find("span").text() : undefined).toBe(position);
  });

  it("walks, edits and removes greetings in the form's own list, keeping line breaks", async () => {
    const greetings = ["g1", "g2", "g3"];
    const wrapper = mount(GreetingEditor, { props: { greetings, placeholder: "" } });
    const shown = () => [wrapper.find("[contenteditable]").text(), wrapper.find("span").text()];
    const click = (title: string) => wrapper.find(`[title="${title}"]`).trigger("click");

    await click("Previous greeting");
    expect(shown()).toEqual(["g3", "3 / 3"]);
    await click("Next greeting");
    expect(shown()).toEqual(["g1", "1 / 3"]);
    const element = wrapper.find("[contenteditable]").element as HTMLElement;
    element.textContent = "first\nline two";
    element.dispatchEvent(new Event("input"));
    expect(greetings).toEqual(["first\nline two", "g2", "g3"]);
    await click("Remove this greeting");
    expect(shown()).toEqual(["g2", "1 / 2"]);
    expect(greetings).toEqual(["g2", "g3"]);
  });
});

describe("character editor", () => {
  async function storedNyx() {
    const id = await characterRepository.create({
      name: "Nyx",
      definition: "A mechanic.",
      tagline: "",
      greetings: [],
      creatorNotes: "notes",
      avatar: `data:image/png;base64,${Buffer.from(pngBytes(8)).toString("base64")}`,
    });
    await makeAvatarThumbnail(id, pngBytes(8));
    return id;
  }

  it("shows the stored record with the editor's picker, divider and Update, and opens the viewer from the picture", async () => {
    const id = await storedNyx();
    const page = await openPage(`/character/${id}`);
    expect((page.wrapper.find("#character-name").element as HTMLInputElement).value).toBe("Nyx");
    expect(page.wrapper.find('input[type="file"]').attributes("accept")).toBe("");
    expect(titled(page, "Upload an optional profile image").text()).toBe("Select File");
    expect(page.wrapper.find(".divider").exists()).toBe(true);
    expect(titled(page, "Save character changes").text()).toBe("Update");

    const viewer = () => document.body.querySelector(".bg-black\\/80");
    expect(viewer()).toBeNull();
    await page.wrapper.find('img[alt="Nyx avatar"]').trigger("click");
    const enlarged = viewer()!.querySelector("img")!;
    expect([enlarged.getAttribute("src"), enlarged.getAttribute("alt"), enlarged.getAttribute("draggable")]).toEqual([
      (await characterRepository.get(id)).avatar,
      "Nyx avatar",
      "false",
    ]);
    enlarged.click();
    await flushPromises();
    expect(viewer()).not.toBeNull();
    (viewer() as HTMLElement).click();
    await flushPromises();
    expect(viewer()).toBeNull();
  });

  it("saves a removed avatar as null, drops the thumbnail and returns to the list without a toast", async () => {
    const id = await storedNyx();
    const page = await openPage(`/character/${id}`);
    // The chooser forgets each picked file, or picking the same picture again after Remove would not count.
    const chooser = vi.spyOn(page.wrapper.get<HTMLInputElement>('input[type="file"]').element, "value", "set");
    await pick(page, new File([pngBytes(1)], "nyx.png"));
    expect(chooser).toHaveBeenCalledWith("");
    await titled(page, "Remove avatar image").trigger("click");
    expect(page.wrapper.find("img").exists()).toBe(false);
    await titled(page, "Save character changes").trigger("click");
    await vi.waitFor(() => expect(page.router.currentRoute.value.name).toBe("characters"));
    expect(await characterRepository.get(id)).toMatchObject({ avatar: null, creatorNotes: "notes" });
    expect(await getThumbnail(id, 512)).toBeUndefined();
    expect(useToastStore().toasts.size).toBe(0);
  });

  it("shows no picture for a stored avatar that is not inline, and still offers to remove it", async () => {
    const id = await characterRepository.create({
      name: "Nyx",
      definition: "A mechanic.",
      tagline: "",
      greetings: [],
      avatar: "http://127.0.0.1:9/avatar.png",
    });
    const page = await openPage(`/character/${id}`);
    expect(document.body.querySelector("img")).toBeNull();
    expect(titled(page, "Remove avatar image").exists()).toBe(true);
  });

  it("shows the repository's text and no form for an unknown identifier", async () => {
    const page = await openPage("/character/nobody0001");
    expect(page.errors).toEqual(["Character not found"]);
    expect(page.wrapper.find(".card").exists()).toBe(false);
  });
});

describe("image viewer", () => {
  it("shows nothing while closed, and asks to close from the cover or the X but not from the picture", async () => {
    const viewer = mount(ImageViewerModal, { props: { modelValue: false, src: "data:image/webp;base64,AAAA", alt: "Nyx avatar" }, attachTo: document.body });
    expect(document.body.querySelector("img")).toBeNull();
    await viewer.setProps({ modelValue: true });
    document.body.querySelector("img")!.click();
    expect(viewer.emitted("update:modelValue")).toBeUndefined();
    (document.body.querySelector('[title="Close image viewer"]') as HTMLElement).click();
    (document.body.querySelector(".fixed") as HTMLElement).click();
    expect(viewer.emitted("update:modelValue")).toEqual([[false], [false]]);
  });
});
