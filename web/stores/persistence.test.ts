// @vitest-environment happy-dom
import { createPinia, setActivePinia } from "pinia";
import piniaPluginPersistedstate from "pinia-plugin-persistedstate";
import { beforeEach, describe, expect, it } from "vitest";
import { createApp, nextTick } from "vue";
import { useInstallIdStore } from "./install-id";
import { useMenuStore } from "./menu";
import { useSettingsStore } from "./settings";

// A fresh store container is what the page gets on each start; local storage outlives it.
// Plugins take effect only once the container is installed in an application.
function startPage(): void {
  const pinia = createPinia();
  pinia.use(piniaPluginPersistedstate);
  createApp({}).use(pinia);
  setActivePinia(pinia);
}

const stored = (key: string): unknown => {
  const text = localStorage.getItem(key);
  return text === null ? null : JSON.parse(text);
};

describe("settings persistence", () => {
  beforeEach(() => {
    localStorage.clear();
    startPage();
  });

  it("starts from the defaults and writes nothing before the first change", async () => {
    const settings = useSettingsStore();
    await nextTick();
    expect(settings.$state).toEqual({ theme: "cyber", preset: undefined, template: undefined });
    expect(localStorage.getItem("settings")).toBeNull();

    settings.theme = "winter";
    await nextTick();
    expect(stored("settings")).toEqual({ theme: "winter" });

    settings.preset = "preset12345";
    await nextTick();
    expect(stored("settings")).toEqual({ theme: "winter", preset: "preset12345" });
  });

  it("restores stored fields at the next start", async () => {
    localStorage.setItem("settings", JSON.stringify({ theme: "forest", preset: "abcdefgh123" }));
    const settings = useSettingsStore();
    expect(settings.theme).toBe("forest");
    expect(settings.preset).toBe("abcdefgh123");
    expect(settings.template).toBeUndefined();
  });

  it.each([["not json"], ["{"], ["null"], [""]])("falls back to the defaults for the stored text %j", (text) => {
    localStorage.setItem("settings", text);
    const settings = useSettingsStore();
    expect(settings.$state).toEqual({ theme: "cyber", preset: undefined, template: undefined });
  });

  it("keeps stored members the store does not define and writes them back", async () => {
    localStorage.setItem("settings", JSON.stringify({ theme: "dark", legacy: { a: 1 } }));
    const settings = useSettingsStore();
    settings.template = "template123";
    await nextTick();
    expect(stored("settings")).toEqual({ theme: "dark", legacy: { a: 1 }, template: "template123" });
  });

  it("keeps an unknown theme name as it is", async () => {
    localStorage.setItem("settings", JSON.stringify({ theme: "neon" }));
    expect(useSettingsStore().theme).toBe("neon");
  });

  it("survives a restart", async () => {
    const settings = useSettingsStore();
    settings.$patch({ theme: "pastel", template: "template123" });
    await nextTick();
    startPage();
    expect(useSettingsStore().$state).toEqual({ theme: "pastel", preset: undefined, template: "template123" });
  });
});

describe("installation identifier", () => {
  beforeEach(() => {
    localStorage.clear();
    startPage();
  });

  it("is drawn once, kept by later calls and read back after a restart", async () => {
    const installId = useInstallIdStore();
    expect(installId.id).toBe("");
    installId.initialize();
    const first = installId.id;
    expect(first).toMatch(/^[0-9A-Za-z]{11}$/);
    installId.initialize();
    expect(installId.id).toBe(first);
    await nextTick();
    expect(stored("install-id")).toEqual({ id: first });

    startPage();
    const again = useInstallIdStore();
    again.initialize();
    expect(again.id).toBe(first);
  });
});

describe("menu store", () => {
  beforeEach(() => {
    localStorage.clear();
    startPage();
  });

  it("opens, closes and toggles, and is never stored", async () => {
    const menu = useMenuStore();
    expect(menu.visible).toBe(false);
    menu.toggle();
    expect(menu.visible).toBe(true);
    menu.toggle();
    expect(menu.visible).toBe(false);
    menu.open();
    menu.open();
    expect(menu.visible).toBe(true);
    menu.close();
    expect(menu.visible).toBe(false);
    await nextTick();
    expect(localStorage.length).toBe(0);
  });
});
