// @vitest-environment happy-dom
// The template list and editor, mounted on the real data layer.
import type { VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../stores/settings";
import { useToastStore } from "../stores/toast";
import { mountPage, settle, unmountPage, type MountedPage } from "../test-support/page-shell";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);
const host = new SqlHostStandin();
useSqlHostStandin(host);
afterAll(() => host.dispose());
const { templateRepository } = await import("../data/database");

// Loaded up front, so that compiling them does not eat into the first test's time.
const TemplateEditorPage = (await import("./TemplateEditorPage.vue")).default;
const routes = [
  { path: "/templates", name: "templates", component: (await import("./TemplateListPage.vue")).default },
  { path: "/create-template", name: "create-template", component: TemplateEditorPage },
  { path: "/template/:id", name: "edit-template", component: TemplateEditorPage },
];

let page: MountedPage | undefined;
const errors: string[] = [];

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
  errors.length = 0;
  host.connection().exec("DELETE FROM templates");
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(async () => {
  await unmountPage(page?.wrapper);
  page = undefined;
});

async function open(path: string): Promise<VueWrapper> {
  page = await mountPage(routes, path, errors);
  return page.wrapper;
}

const titled = (wrapper: VueWrapper, title: string) => wrapper.find(`[title="${title}"]`);
const toastTexts = () => [...useToastStore().toasts.values()].map((toast) => [toast.type, toast.message]);
const storedNames = () => host.connection().prepare("SELECT name FROM templates").pluck().all();
const createTemplate = (name: string, template = "{{ chat }}") =>
  templateRepository.create({ name, systemPrompt: "Be brief.", template });

describe("template list", () => {
  const cardNames = (wrapper: VueWrapper) => wrapper.findAll(".card-title").map((title) => title.text());
  const activeCards = (wrapper: VueWrapper) =>
    wrapper.findAll(".card").filter((card) => card.find(".badge").exists()).map((card) => card.find(".card-title").text());
  const card = (wrapper: VueWrapper, name: string) => wrapper.findAll(".card").find((c) => c.find(".card-title").text() === name)!;
  const menuEntry = (wrapper: VueWrapper, name: string, entry: string) =>
    card(wrapper, name).findAll("button").find((button) => button.text() === entry)!;
  const warning = (wrapper: VueWrapper) => wrapper.find('[role="alert"]');

  it("shows the active template, makes a clicked card active and warns while none is chosen", async () => {
    await createTemplate("Story", "Line one\n<b>raw</b>");
    const second = await createTemplate("Brief");
    const wrapper = await open("/templates");
    expect(cardNames(wrapper)).toEqual(["Story", "Brief"]);
    expect(card(wrapper, "Story").find("p").text()).toBe("Line one\n<b>raw</b>");
    expect(activeCards(wrapper)).toEqual([]);
    expect(warning(wrapper).text()).toBe("Warning: No active template. Please select a template to use for generation.");

    await card(wrapper, "Brief").trigger("click");
    expect(useSettingsStore().template).toBe(second);
    expect(activeCards(wrapper)).toEqual(["Brief"]);
    expect(warning(wrapper).exists()).toBe(false);

    await card(wrapper, "Story").find('[title="More options"]').trigger("click");
    expect(useSettingsStore().template).toBe(second);
  });

  it("shows no active card and no warning for a setting that names a vanished template", async () => {
    await createTemplate("Story");
    useSettingsStore().template = "goneGoneGone";
    const wrapper = await open("/templates");
    expect(activeCards(wrapper)).toEqual([]);
    expect(warning(wrapper).exists()).toBe(false);
  });

  it("makes a template active when its edit link is clicked, then opens the editor", async () => {
    const id = await createTemplate("Story");
    const wrapper = await open("/templates");
    await card(wrapper, "Story").find('[title="Edit template"]').trigger("click");
    await settle();
    expect(useSettingsStore().template).toBe(id);
    expect(page!.router.currentRoute.value.fullPath).toBe(`/template/${id}`);
  });

  it("duplicates as (copy), keeping the active template", async () => {
    const story = await createTemplate("Story");
    useSettingsStore().template = story;
    const wrapper = await open("/templates");
    await menuEntry(wrapper, "Story", "Duplicate").trigger("click");
    await settle();
    expect(cardNames(wrapper)).toEqual(["Story", "Story (copy)"]);
    expect(useSettingsStore().template).toBe(story);
    expect(toastTexts()).toEqual([["alert-success", "Template duplicated"]]);
  });

  it.each([
    { names: ["Story", "Brief", "Long"], remove: "Story", active: "Story", after: "Brief" },
    { names: ["Story", "Brief"], remove: "Brief", active: "Story", after: "Story" },
    { names: ["Story"], remove: "Story", active: "Story", after: undefined },
  ])("deleting $remove of $names while $active is active leaves $after active", async ({ names, remove, active, after }) => {
    const ids: Record<string, string> = {};
    for (const name of names) ids[name] = await createTemplate(name);
    useSettingsStore().template = ids[active];
    const wrapper = await open("/templates");
    await menuEntry(wrapper, remove, "Delete").trigger("click");
    expect(wrapper.find("dialog h3").text()).toBe("Delete Template");
    expect(wrapper.find("dialog p").text()).toBe("Are you sure you want to delete this template? This action cannot be undone.");
    await titled(wrapper, "Confirm deletion").trigger("click");
    await settle();

    expect(cardNames(wrapper)).toEqual(names.filter((name) => name !== remove));
    expect(useSettingsStore().template).toBe(after === undefined ? undefined : ids[after]);
    expect(warning(wrapper).exists()).toBe(after === undefined);
    expect(toastTexts()).toEqual([["alert-success", "Template deleted"]]);
  });
});

describe("template editor", () => {
  async function typeInto(wrapper: VueWrapper, label: string, value: string): Promise<void> {
    const element = wrapper.find(`[aria-label="${label}"]`).element as HTMLElement;
    element.textContent = value;
    element.dispatchEvent(new Event("input"));
    await settle();
  }

  it("creates a template that does not become active", async () => {
    const wrapper = await open("/create-template");
    await wrapper.find("#template-name").setValue("Story");
    await typeInto(wrapper, "System Prompt", "You write stories.");
    await typeInto(wrapper, "Template", "Chat Log: {{ chat }}");
    await titled(wrapper, "Save template").trigger("click");
    await settle();
    expect(host.connection().prepare("SELECT name, system_prompt AS systemPrompt, template FROM templates").all()).toEqual([
      { name: "Story", systemPrompt: "You write stories.", template: "Chat Log: {{ chat }}" },
    ]);
    expect(useSettingsStore().template).toBeUndefined();
    expect(toastTexts()).toEqual([["alert-success", "Template saved"]]);
    expect(page!.router.currentRoute.value.name).toBe("templates");
  });

  it.each([
    { template: "", problem: "Name is required\nSystem prompt is required\nTemplate content is required" },
    { template: "{% if lore %}never closed", problem: "Template contains an error" },
  ])("refuses $template with the root's text and keeps the form", async ({ template, problem }) => {
    const wrapper = await open("/create-template");
    await typeInto(wrapper, "Template", template);
    await titled(wrapper, "Save template").trigger("click");
    await settle();
    expect(errors).toEqual([problem]);
    expect(storedNames()).toEqual([]);
    expect(page!.router.currentRoute.value.name).toBe("create-template");
    expect(wrapper.find('[aria-label="Template"]').text()).toBe(template);
  });

  it("writes the stored record back whole on the edit route", async () => {
    const id = await createTemplate("Story");
    const wrapper = await open(`/template/${id}`);
    expect((wrapper.find("#template-name").element as HTMLInputElement).value).toBe("Story");
    expect(wrapper.find('[aria-label="System Prompt"]').text()).toBe("Be brief.");
    await typeInto(wrapper, "Template", "{{ lore }}");
    await titled(wrapper, "Save template").trigger("click");
    await settle();
    expect(host.connection().prepare("SELECT id, name, template FROM templates").all()).toEqual([{ id, name: "Story", template: "{{ lore }}" }]);
  });

  it("shows no form for an unknown identifier", async () => {
    const wrapper = await open("/template/nothingHere");
    expect(errors).toEqual(["Template not found"]);
    expect(wrapper.find("#template-name").exists()).toBe(false);
  });

  it("previews the rendered template as text in a dialog, and reports the two failures", async () => {
    const wrapper = await open("/create-template");
    const dialog = wrapper.find("dialog").element as HTMLDialogElement;
    await titled(wrapper, "Preview the rendered template").trigger("click");
    await settle();
    expect(toastTexts()).toEqual([["alert-error", "Please enter a template first"]]);
    expect(dialog.open).toBe(false);

    await typeInto(wrapper, "Template", "<img src=x onerror=alert(1)>{{ instruction }}");
    await titled(wrapper, "Preview the rendered template").trigger("click");
    await settle();
    expect(dialog.open).toBe(true);
    expect(wrapper.find("dialog pre").text()).toBe("<img src=x onerror=alert(1)>Alice and Bob have a friendly conversation about their day.");
    expect(wrapper.find("dialog img").exists()).toBe(false);
    await titled(wrapper, "Close preview").trigger("click");
    expect(dialog.open).toBe(false);

    await typeInto(wrapper, "Template", "{% if x %}");
    await titled(wrapper, "Preview the rendered template").trigger("click");
    await settle();
    expect(toastTexts()).toContainEqual(["alert-error", "Failed to generate preview"]);
    expect(dialog.open).toBe(false);
    expect(storedNames()).toEqual([]);
  });

  it("goes back one step in the history on Cancel", async () => {
    const id = await createTemplate("Story");
    const wrapper = await open("/templates");
    await page!.router.push(`/template/${id}`);
    await settle();
    await typeInto(wrapper, "Template", "changed");
    await titled(wrapper, "Discard changes and go back").trigger("click");
    await settle();
    expect(page!.router.currentRoute.value.name).toBe("templates");
    expect(host.connection().prepare("SELECT template FROM templates").pluck().all()).toEqual(["{{ chat }}"]);
  });
});
