// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h, nextTick, onMounted } from "vue";
import { createMemoryHistory, createRouter, type Router } from "vue-router";
import { z } from "zod";
import App from "./App.vue";
import { invoke } from "./bridge";
import { useSettingsStore } from "./stores/settings";
import { useToastStore } from "./stores/toast";

// The host is not there under test: this stands in for its answers and records what the page asked.
vi.mock("./bridge", () => ({ invoke: vi.fn() }));
const host = vi.mocked(invoke);
let displayAnswer: () => Promise<unknown>;

const threeProblems = z
  .object({
    name: z.string().min(1, "Name is required"),
    definition: z.string().min(1, "Definition is required"),
    tagline: z.string("Tagline must be text"),
  })
  .safeParse({ name: "", definition: "" }).error;

const sideBarNames = [
  ...["chats", "characters", "lore", "instruct-chats", "templates", "presets", "summarization", "hub"],
  ...["feedback", "settings", "intro", "about"],
];

let pageMounts = 0;
const throwingPage = (thrown: unknown) =>
  defineComponent({
    async setup() {
      throw thrown;
    },
    render: () => null,
  });

function makeRouter(): Router {
  return createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: "/", component: { render: () => h("p", "home") } },
      {
        path: "/chat/:id",
        component: defineComponent({
          setup() {
            onMounted(() => pageMounts++);
            return () => h("p", "chat");
          },
        }),
        meta: { back: true },
      },
      { path: "/missing", component: throwingPage(new Error("Chat not found")) },
      { path: "/text", component: throwingPage("Image load error: bad header") },
      { path: "/validation", component: throwingPage(threeProblems) },
      { path: "/object", component: throwingPage({ code: 7 }) },
      // The side bar links to these by name.
      ...sideBarNames.map((name) => ({ path: `/${name}`, name, component: { render: () => null } })),
    ],
  });
}

let wrapper: VueWrapper | undefined;
let router: Router;

async function mountApp(): Promise<VueWrapper> {
  router = makeRouter();
  await router.push("/");
  wrapper = mount(App, { global: { plugins: [router] }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

const closeCalls = () => host.mock.calls.filter(([command]) => command === "plugin:window|close");
const logRecords = () =>
  host.mock.calls
    .filter(([command]) => command === "plugin:log|log")
    .map(([, args]) => args as { level: number; message: string });
const toastMessages = () => [...useToastStore().toasts.values()].map((toast) => `${toast.type}: ${toast.message}`);

beforeEach(() => {
  setActivePinia(createPinia());
  document.documentElement.removeAttribute("data-display");
  document.documentElement.removeAttribute("data-theme");
  displayAnswer = () => Promise.resolve("unknown");
  host.mockReset();
  host.mockImplementation(
    (command: string) => (command === "get_display" ? displayAnswer() : Promise.resolve(undefined)) as Promise<never>,
  );
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
});

describe("errors that escape a page", () => {
  it.each([
    ["an error", "/missing", ["alert-error: Chat not found"]],
    ["a thrown text", "/text", ["alert-error: Image load error: bad header"]],
    [
      "a validation error",
      "/validation",
      ["alert-error: Name is required\nDefinition is required\nTagline must be text"],
    ],
    ["an object without a message", "/object", []],
  ])("%s is logged and toasted as the table says", async (_case, path, toasts) => {
    await mountApp();
    await router.push(path);
    await flushPromises();
    expect(toastMessages()).toEqual(toasts);
    expect(logRecords().filter((record) => record.level === 5)).toHaveLength(1);
    expect(wrapper?.find("#main").text()).toBe("");
  });
});

describe("quit shortcut", () => {
  it.each([
    [{ key: "q", ctrlKey: true }, 1],
    [{ key: "q", metaKey: true }, 1],
    [{ key: "Q", ctrlKey: true, shiftKey: true }, 1],
    [{ key: "Q", metaKey: true, shiftKey: true }, 1],
    [{ key: "q" }, 0],
    [{ key: "q", altKey: true }, 0],
    [{ key: "w", ctrlKey: true }, 0],
  ])("%o closes the window %i time(s)", async (init, closes) => {
    await mountApp();
    window.dispatchEvent(new KeyboardEvent("keydown", init));
    expect(closeCalls()).toEqual(Array.from({ length: closes }, () => ["plugin:window|close", { label: "main" }]));
  });

  it("stops listening once the root is unmounted", async () => {
    await mountApp();
    wrapper?.unmount();
    wrapper = undefined;
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "q", ctrlKey: true }));
    expect(closeCalls()).toEqual([]);
  });
});

describe("display back-end", () => {
  it.each([
    ["x11", "x11", () => Promise.resolve("x11")],
    ["unknown", null, () => Promise.resolve("unknown")],
    ["wayland", null, () => Promise.resolve("wayland")],
    ["X11", null, () => Promise.resolve("X11")],
    ["a failed call", null, () => Promise.reject("command get_display not found")],
  ])("the answer %s leaves data-display at %s", async (_case, expected, answer) => {
    displayAnswer = answer;
    await mountApp();
    expect(host).toHaveBeenCalledWith("get_display");
    expect(document.documentElement.getAttribute("data-display")).toBe(expected);
    expect(toastMessages()).toEqual([]);
  });
});

describe("theme attribute", () => {
  it("carries the stored theme from the start and follows every change", async () => {
    useSettingsStore().theme = "forest";
    await mountApp();
    expect(document.documentElement.getAttribute("data-theme")).toBe("forest");
    useSettingsStore().theme = "winter";
    await nextTick();
    expect(document.documentElement.getAttribute("data-theme")).toBe("winter");
  });
});

describe("page area", () => {
  it("remounts the page for another path but not for another query", async () => {
    await mountApp();
    pageMounts = 0;
    await router.push("/chat/a");
    await flushPromises();
    await router.push("/chat/b");
    await flushPromises();
    expect(pageMounts).toBe(2);
    await router.push("/chat/b?find=x");
    await flushPromises();
    expect(pageMounts).toBe(2);
    expect(wrapper?.find("#main").text()).toBe("chat");
  });
});

describe("first page", () => {
  it("shows no page area while the start route is read, then the page without a transition", async () => {
    let openGate = () => {};
    const gate = new Promise<void>((resolve) => (openGate = resolve));
    router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: "/", component: { render: () => h("p", "home") }, beforeEnter: () => gate }],
    });
    router.push("/");
    wrapper = mount(App, { global: { plugins: [router] }, attachTo: document.body });
    await flushPromises();
    expect(wrapper.find("aside").exists()).toBe(true);
    expect(wrapper.find("#main").exists()).toBe(false);

    openGate();
    await flushPromises();
    const main = wrapper.find("#main");
    expect(main.text()).toBe("home");
    expect(main.classes().filter((name) => name.startsWith("page-"))).toEqual([]);
  });

  it.each([
    ["with the first page", "home", 0],
    ["at once when the first page fails", "throws", 0],
    ["after a second when the first page is slower", "waits", 1000],
  ])("keeps the shell hidden until the first page is there, and shows it %s", async (_case, kind, wait) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      let openGate = () => {};
      const gate = new Promise<void>((resolve) => (openGate = resolve));
      const page = defineComponent({
        async setup() {
          await gate;
          if (kind === "throws") throw new Error("Chat not found");
          return () => h("p", "home");
        },
      });
      const sideBarRoutes = sideBarNames.map((name) => ({ path: `/${name}`, name, component: { render: () => null } }));
      router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/", component: page }, ...sideBarRoutes] });
      router.push("/");
      wrapper = mount(App, { global: { plugins: [router] }, attachTo: document.body });
      await flushPromises();
      const root = wrapper.element as HTMLElement;
      expect(root.style.display).toBe("none");

      if (kind !== "waits") openGate();
      await flushPromises();
      vi.advanceTimersByTime(wait === 0 ? 999 : wait - 1);
      await nextTick();
      expect(root.style.display).toBe(wait === 0 ? "" : "none");
      vi.advanceTimersByTime(1);
      await nextTick();
      expect(root.style.display).toBe("");
    } finally {
      vi.useRealTimers();
    }
  });

  it("tells the start once the first page is on screen, not while its set-up still waits", async () => {
    // A fresh program: the first page of this file's earlier mounts has been shown already.
    vi.resetModules();
    const { firstPageShown } = await import("./first-page");
    const { default: FreshApp } = await import("./App.vue");
    let shown = false;
    void firstPageShown.then(() => (shown = true));
    let openGate = () => {};
    const gate = new Promise<void>((resolve) => (openGate = resolve));
    const page = defineComponent({
      async setup() {
        await gate;
        return () => h("p", "home");
      },
    });
    router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/", component: page }] });
    router.push("/");
    wrapper = mount(FreshApp, { global: { plugins: [router] }, attachTo: document.body });
    await flushPromises();
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(shown).toBe(false);

    openGate();
    await vi.waitFor(() => expect(shown).toBe(true));
    expect(wrapper.find("#main").text()).toBe("home");
  });
});
