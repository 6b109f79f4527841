// @vitest-environment happy-dom
import type { VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { RouteRecordRaw } from "vue-router";
import { DEFAULT_USER, startHubServer, type HubServer } from "../../tests/servers/hub-server.mjs";
import { APP_VERSION } from "../app-version";
import { setServiceHosts } from "../service-hosts";
import { useInstallIdStore } from "../stores/install-id";
import { useToastStore } from "../stores/toast";
import { accountCredential, credentialEntries } from "../test-support/memory-credentials";
import { mountPage, settle, unmountPage } from "../test-support/page-shell";
import { HUB_GENERATION_KEY, SESSION_TOKEN } from "./hub-credentials";
import { useHubStore } from "./hub-store";

vi.mock("../credentials", async () => (await import("../test-support/memory-credentials")).memoryCredentials);
const opened = vi.hoisted(() => [] as unknown[]);
vi.mock("../bridge", () => ({
  invoke: async (command: string, args: unknown) => {
    opened.push({ command, args });
    return null;
  },
}));

const routes: RouteRecordRaw[] = [
  { path: "/hub", name: "hub", component: () => import("./HubAccountPage.vue") },
  { path: "/hub/login", name: "hub-login", component: () => import("./HubLoginPage.vue") },
  { path: "/feedback", name: "feedback", component: () => import("./HubFeedbackPage.vue") },
];

let hub: HubServer;
let wrapper: VueWrapper | undefined;
const errors: string[] = [];
const SITE = "http://127.0.0.1:9/site";

beforeAll(async () => {
  hub = await startHubServer({ allowedOrigins: [location.origin] });
  setServiceHosts({ api: hub.url, generation: hub.generationUrl, site: SITE });
});

afterAll(() => hub.close());

beforeEach(() => {
  setActivePinia(createPinia());
  credentialEntries.clear();
  localStorage.clear();
  opened.length = 0;
  errors.length = 0;
});

afterEach(async () => {
  await unmountPage(wrapper);
  wrapper = undefined;
});

const toasts = () => [...useToastStore().toasts.values()].map(({ message, type }) => `${type}: ${message}`);
const text = () => wrapper?.text() ?? "";

async function open(path: string) {
  const mounted = await mountPage(routes, path, errors);
  wrapper = mounted.wrapper;
  return mounted.router;
}

async function until(check: () => boolean): Promise<void> {
  for (let round = 0; round < 100 && !check(); round += 1) await settle();
  expect(check()).toBe(true);
}

async function logIn(password: string) {
  const router = await open("/hub/login");
  await wrapper!.find("#hub-username").setValue(DEFAULT_USER.username);
  await wrapper!.find("#hub-password").setValue(password);
  await wrapper!.find("form").trigger("submit");
  return router;
}

describe("hub page", () => {
  it("signed out: the invitation, and Create Account opens the sign-up page in the browser", async () => {
    await open("/hub");
    expect(text()).toContain("Connect a Hub account");
    expect(text()).toContain("Hub accounts unlock Calvora services that work across the desktop app and the web Hub.");
    expect(wrapper!.find('a[title="Log in to Hub"]').attributes("href")).toBe("/hub/login");
    await wrapper!.find('button[title="Create a Hub account"]').trigger("click");
    expect(opened).toEqual([{ command: "plugin:opener|open_url", args: { url: `${SITE}/signup` } }]);
  });

  it("sign-in stores the token, connects the hosted key, and the hub page shows the account and usage", async () => {
    hub.usagePercent = 91.5;
    const router = await logIn(DEFAULT_USER.password);
    await until(() => router.currentRoute.value.name === "hub" && text().includes("Member since"));
    expect(toasts()).toContain("alert-success: Logged in successfully");
    expect(accountCredential(SESSION_TOKEN)).toMatch(/^session-/);
    await until(() => accountCredential(HUB_GENERATION_KEY) !== undefined);
    expect(hub.keys.get(useInstallIdStore().id)).toBe(accountCredential(HUB_GENERATION_KEY));

    expect(text()).toContain(DEFAULT_USER.username);
    expect(text()).toContain(DEFAULT_USER.email);
    expect(text()).toContain("Basic");
    expect(text()).toContain("Verified");
    expect(wrapper!.find("[data-usage]").text()).toBe("91.50%");
    expect(wrapper!.find("[data-usage-bar]").classes()).toContain("bg-error");
    expect(useHubStore().isLoggedIn).toBe(true);

    await wrapper!.find('button[title="Log out"]').trigger("click");
    await until(() => text().includes("Connect a Hub account"));
    expect(toasts()).toContain("alert-info: Logged out of hub.");
    expect([...credentialEntries.keys()]).toEqual([]);
  });

  it("a failing usage call still shows the tiles, 0.00%, an empty bar and the warning", async () => {
    hub.script("usage", { status: 503, body: { error: "Busy" } });
    await logIn(DEFAULT_USER.password);
    await until(() => text().includes("Member since") && wrapper!.find(".alert-warning").exists());
    expect(wrapper!.find("[data-usage]").text()).toBe("0.00%");
    expect(wrapper!.find("[data-usage-bar]").attributes("style")).toContain("width: 0%");
    expect(wrapper!.find(".alert-warning").text()).not.toBe("");
  });

  it("a wrong password shows the server's message and keeps the filled form", async () => {
    const router = await logIn("wrong password");
    await until(() => toasts().length > 0);
    expect(toasts()).toEqual(["alert-error: Error logging in: Invalid username or password"]);
    expect(router.currentRoute.value.name).toBe("hub-login");
    expect((wrapper!.find("#hub-username").element as HTMLInputElement).value).toBe(DEFAULT_USER.username);
    expect(wrapper!.find('button[type="submit"]').text()).toBe("Login");
    expect(accountCredential(SESSION_TOKEN)).toBeUndefined();
  });

  it("a connect failure after sign-in is reported but the sign-in stands", async () => {
    hub.script("connect", { status: 403, body: { error: "No hosted plan" } });
    await logIn(DEFAULT_USER.password);
    await until(() => toasts().some((toast) => toast.includes("could not connect")));
    expect(toasts()).toContain("alert-error: Signed in, but Calvora Cloud could not connect: No hosted plan");
    expect(toasts()).toContain("alert-success: Logged in successfully");
  });
});

describe("feedback page", () => {
  async function typeFeedback(message: string) {
    const field = wrapper!.find('[role="textbox"]');
    field.element.textContent = message;
    await field.trigger("input");
  }

  it("blank text keeps the button disabled; the report is sent trimmed, in order, without Authorization", async () => {
    await open("/feedback");
    credentialEntries.set(`account:${SESSION_TOKEN}`, "would-be-token");
    const submit = () => wrapper!.find('button[type="submit"]');
    await typeFeedback("   \n  ");
    expect(submit().attributes("disabled")).toBeDefined();

    await typeFeedback("  Love the lore editor.  ");
    const [category, rating] = wrapper!.findAll("select");
    await category.setValue("feature");
    await rating.setValue("4");
    await submit().trigger("click");
    await until(() => toasts().length > 0);

    const request = hub.requestsOf("feedback").at(-1)!;
    expect(request.body).toBe(
      JSON.stringify({
        message: "Love the lore editor.",
        category: "feature",
        rating: 4,
        appVersion: APP_VERSION,
        installId: useInstallIdStore().id,
      }),
    );
    expect(request.headers.authorization).toBeUndefined();
    expect(toasts()).toEqual(["alert-success: Thank you for your feedback!"]);
    expect(wrapper!.find('[role="textbox"]').text()).toBe("");
    expect((category.element as HTMLSelectElement).value).toBe("");
  });

  it("no category and no rating go as null; a 503 keeps the form", async () => {
    await open("/feedback");
    hub.script("feedback", { status: 503, body: "" });
    await typeFeedback("Crashes on start");
    await wrapper!.find("form").trigger("submit");
    await until(() => toasts().length > 0);
    expect(hub.requestsOf("feedback").at(-1)?.json).toMatchObject({ category: null, rating: null });
    expect(toasts()).toEqual(["alert-error: Could not send feedback: The server returned 503"]);
    expect(wrapper!.find('[role="textbox"]').text()).toBe("Crashes on start");
    expect(wrapper!.find('button[type="submit"]').text()).toBe("Submit feedback");
  });
});
