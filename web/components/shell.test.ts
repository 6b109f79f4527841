// @vitest-environment happy-dom
import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createMemoryHistory, createRouter, type Router } from "vue-router";
import { useMenuStore } from "../stores/menu";
import { useToastStore } from "../stores/toast";
import Sidebar from "./SideBar.vue";
import Toast from "./ToastView.vue";
import TopBar from "./TopBar.vue";

const blank = { render: () => null };
const sideBarNames = [
  ...["chats", "characters", "lore", "instruct-chats", "templates", "presets", "summarization", "hub"],
  ...["feedback", "settings", "intro", "about"],
];

function makeRouter(): Router {
  return createRouter({
    history: createMemoryHistory(),
    routes: [
      ...sideBarNames.map((name) => ({
        path: `/${name}`,
        name,
        component: blank,
        meta: { title: name.toUpperCase() },
      })),
      { path: "/chat/:id", name: "chat", component: blank, meta: { back: true } },
    ],
  });
}

beforeEach(() => setActivePinia(createPinia()));

describe("top bar", () => {
  it.each([
    ["/chats", "Open menu", "CHATS"],
    ["/chat/abc", "Go back", ""],
  ])("on %s shows only the %s button and the title %j", async (path, button, title) => {
    const router = makeRouter();
    await router.push(path);
    const bar = mount(TopBar, { global: { plugins: [router] } });
    expect(bar.findAll("button").map((b) => b.attributes("title"))).toEqual([button]);
    expect(bar.find("span").text()).toBe(title);
    expect(bar.find("#button-slot").exists()).toBe(true);
  });

  it("toggles the menu with the menu button and goes back with the back button", async () => {
    const router = makeRouter();
    await router.push("/lore");
    await router.push("/chat/abc");
    const bar = mount(TopBar, { global: { plugins: [router] } });

    const back = vi.spyOn(router, "back");
    await bar.find("button").trigger("click");
    expect(back).toHaveBeenCalledTimes(1);

    await router.push("/chats");
    await flushPromises();
    await bar.find("button").trigger("click");
    expect(useMenuStore().visible).toBe(true);
    await bar.find("button").trigger("click");
    expect(useMenuStore().visible).toBe(false);
  });
});

describe("side bar", () => {
  it("lists the entries in order with the spacer before the last four, and the version", async () => {
    const router = makeRouter();
    await router.push("/lore");
    const bar = mount(Sidebar, { global: { plugins: [router] } });
    const items = bar.findAll("li");
    expect(items.map((item) => item.text())).toEqual([
      "Chats",
      "Characters",
      "Lore",
      "Instruct",
      "Prompt Templates",
      "Connection",
      "Summarization",
      "Hub",
      "",
      "Feedback",
      "Settings",
      "Getting Started",
      "About",
    ]);
    expect(items[8]?.classes()).toEqual(["mt-auto", "opacity-0"]);
    expect(bar.findAll("a").map((link) => link.attributes("href"))).toEqual(sideBarNames.map((name) => `/${name}`));
    expect(bar.findAll("a.menu-active").map((link) => link.text())).toEqual(["Lore"]);
    expect(bar.findAll("a").every((link) => link.find("svg").exists())).toBe(true);
    expect(bar.find("aside").text()).toContain("Version: 0.248.3");
  });

  it("slides in with the veil while the menu is open, and closes on the veil or a route change", async () => {
    const router = makeRouter();
    await router.push("/chats");
    const bar = mount(Sidebar, { global: { plugins: [router] } });
    const menu = useMenuStore();
    const veil = () => bar.find("button.fixed");

    expect(bar.find("aside").classes()).toContain("-translate-x-full");
    expect(veil().classes()).toContain("hidden");

    menu.open();
    await flushPromises();
    expect(bar.find("aside").classes()).toContain("translate-x-0");
    expect(bar.find("aside").classes()).not.toContain("-translate-x-full");
    expect(veil().classes()).not.toContain("hidden");

    await veil().trigger("click");
    expect(menu.visible).toBe(false);
    expect(router.currentRoute.value.path).toBe("/chats");

    menu.open();
    await router.push("/chats");
    await flushPromises();
    expect(menu.visible).toBe(true);

    await bar.findAll("a").find((link) => link.text() === "Lore")?.trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.path).toBe("/lore");
    expect(menu.visible).toBe(false);
  });
});

describe("side bar focus", () => {
  const setViewport = (width: number, height: number) =>
    (window as unknown as { happyDOM: { setViewport(size: { width: number; height: number }): void } }).happyDOM.setViewport({ width, height });
  afterEach(() => setViewport(1024, 768));

  it("keeps the closed drawer's links out of the focus on a narrow window, and only there", async () => {
    setViewport(500, 400);
    const router = makeRouter();
    await router.push("/chats");
    const bar = mount(Sidebar, { global: { plugins: [router] } });
    const inert = () => (bar.find("aside").element as HTMLElement).inert;
    await flushPromises();
    expect(inert()).toBe(true);

    useMenuStore().open();
    await flushPromises();
    expect(inert()).toBe(false);

    useMenuStore().close();
    setViewport(800, 400);
    await flushPromises();
    expect(inert()).toBe(false);
  });

  it("gives the focus back to the menu button as the drawer closes with a page chosen in it", async () => {
    setViewport(500, 400);
    const router = makeRouter();
    await router.push("/chats");
    const shell = mount({ components: { Sidebar, TopBar }, template: "<Sidebar /><TopBar />" }, { global: { plugins: [router] }, attachTo: document.body });
    const button = shell.get('[title="Open menu"]');
    (button.element as HTMLElement).focus();
    await button.trigger("click");

    const about = shell.findAll("aside a").find((link) => link.text() === "About")!;
    (about.element as HTMLElement).focus();
    await about.trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.path).toBe("/about");
    expect((document.activeElement as HTMLElement).title).toBe("Open menu");
    shell.unmount();
  });
});

describe("toast view", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows every notice in order with its colour and icon, as plain text with its line breaks", async () => {
    const view = mount(Toast);
    const toast = useToastStore();
    toast.error("Name is required\nDefinition is required\n<b>x</b>");
    toast.success("Saved");
    toast.info("Note");
    toast.warn("Careful");
    await flushPromises();

    const notices = view.findAll(".alert");
    expect(notices.map((notice) => notice.classes().filter((c) => c.startsWith("alert-")))).toEqual([
      ["alert-error"],
      ["alert-success"],
      ["alert-info"],
      ["alert-warning"],
    ]);
    const iconOf = (notice: (typeof notices)[number]) => notice.find("svg").classes();
    expect(iconOf(notices[0]!)).toContain("lucide-triangle-alert-icon");
    expect(iconOf(notices[1]!)).toContain("lucide-circle-check-big-icon");
    expect(iconOf(notices[2]!)).toContain("lucide-info-icon");
    expect(iconOf(notices[3]!)).toContain("lucide-triangle-alert-icon");
    const message = notices[0]?.find("span.whitespace-pre");
    expect(message?.element.textContent).toBe("Name is required\nDefinition is required\n<b>x</b>");
    expect(message?.find("b").exists()).toBe(false);

    vi.advanceTimersByTime(3000);
    await flushPromises();
    expect(view.findAll(".alert")).toHaveLength(0);
  });
});
