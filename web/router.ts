import { createRouter, createWebHistory, type Router, type RouteRecordRaw, type RouterHistory } from "vue-router";
import { errorToastText } from "./app-errors";
import { readLibraryOverview, setupStatus } from "./pages/setup-status";
import { useSettingsStore } from "./stores/settings";
import { useToastStore } from "./stores/toast";

declare module "vue-router" {
  interface RouteMeta {
    title?: string;
    back?: boolean;
    /** The page (or the guard) reads only through the library's connection, never the query builder. */
    libraryOnly?: boolean;
  }
}

// Each page is its own lazy import so that a page's module loads only when its route is first entered.
const notAvailable = () => import("./pages/NotAvailablePage.vue");

/** Whether the library is ready for chatting; the getting-started page shows the same rule. */
export async function isSetupComplete(): Promise<boolean> {
  const presetId = useSettingsStore().preset;
  if (presetId === undefined || presetId === "") {
    return false;
  }
  return setupStatus(await readLibraryOverview(), presetId).ready;
}

/**
 * Starts loading the page the start redirect will most likely lead to (getting started until a preset
 * is chosen, else the chat list), so that it loads while the library opens instead of after. The
 * router takes the same module when it gets there, and reports a failure to load it itself.
 */
export function preloadStartPage(): void {
  const name = useSettingsStore().preset ? "chats" : "intro";
  const component = routes.find((route) => route.name === name)?.component;
  if (typeof component === "function") void Promise.resolve((component as () => unknown)()).catch(() => undefined);
}

export const routes: RouteRecordRaw[] = [
  {
    // Never shown: its guard always redirects before any page module is needed.
    path: "/",
    component: notAvailable,
    beforeEnter: async () => ({ name: (await isSetupComplete()) ? "chats" : "intro", replace: true }),
    meta: { libraryOnly: true },
  },
  { path: "/intro", name: "intro", component: () => import("./pages/GettingStartedPage.vue"), meta: { libraryOnly: true } },
  {
    path: "/characters",
    name: "characters",
    component: () => import("./library/CharacterListPage.vue"),
    meta: { title: "Characters" },
  },
  {
    path: "/character/:id",
    name: "character",
    component: () => import("./library/CharacterPage.vue"),
    meta: { title: "Edit Character", back: true },
  },
  {
    path: "/create-character",
    name: "create-character",
    component: () => import("./library/CharacterCreatePage.vue"),
    meta: { title: "Create Character", back: true },
  },
  { path: "/chats", name: "chats", component: () => import("./chat/ChatListPage.vue"), meta: { title: "Chats" } },
  {
    path: "/instruct-chats",
    name: "instruct-chats",
    component: () => import("./instruct/InstructChatListPage.vue"),
    meta: { title: "Instruct" },
  },
  { path: "/instruct/:id", name: "instruct-chat", component: () => import("./instruct/InstructChatPage.vue"), meta: { back: true } },
  { path: "/chat/:id", name: "chat", component: () => import("./chat/ChatPage.vue"), meta: { back: true } },
  { path: "/edit-chat/:id", name: "edit-chat", component: () => import("./chat/ChatEditPage.vue"), meta: { title: "Edit Chat", back: true } },
  { path: "/create-chat", name: "create-chat", component: () => import("./chat/ChatCreatePage.vue"), meta: { title: "Create Chat", back: true } },
  { path: "/lore", name: "lore", component: () => import("./library/LoreListPage.vue"), meta: { title: "Lore" } },
  {
    path: "/lore/:id",
    name: "edit-lore",
    component: () => import("./library/LoreEditPage.vue"),
    meta: { title: "Edit Lore", back: true },
  },
  {
    path: "/create-lore",
    name: "create-lore",
    component: () => import("./library/LoreCreatePage.vue"),
    meta: { title: "Create Lore", back: true },
  },
  {
    path: "/templates",
    name: "templates",
    component: () => import("./library/TemplateListPage.vue"),
    meta: { title: "Prompt Templates" },
  },
  {
    path: "/create-template",
    name: "create-template",
    component: () => import("./library/TemplateEditorPage.vue"),
    meta: { title: "Create Template", back: true },
  },
  {
    path: "/template/:id",
    name: "edit-template",
    component: () => import("./library/TemplateEditorPage.vue"),
    meta: { title: "Edit Template", back: true },
  },
  {
    path: "/presets",
    name: "presets",
    component: () => import("./connections/PresetListPage.vue"),
    meta: { title: "Connection Presets" },
  },
  {
    path: "/create-preset",
    name: "create-preset",
    component: () => import("./connections/PresetEditorPage.vue"),
    meta: { title: "Create Preset", back: true },
  },
  {
    path: "/preset/:id",
    name: "edit-preset",
    component: () => import("./connections/PresetEditorPage.vue"),
    meta: { title: "Edit Preset", back: true },
  },
  { path: "/summarization", name: "summarization", component: () => import("./chat/SummarizationPage.vue"), meta: { title: "Summarization" } },
  { path: "/settings", name: "settings", component: () => import("./exchange/SettingsPage.vue"), meta: { title: "Settings" } },
  { path: "/hub", name: "hub", component: () => import("./account/HubAccountPage.vue"), meta: { title: "Calvora Hub" } },
  {
    path: "/hub/login",
    name: "hub-login",
    component: () => import("./account/HubLoginPage.vue"),
    meta: { title: "Hub Login", back: true },
  },
  { path: "/feedback", name: "feedback", component: () => import("./account/HubFeedbackPage.vue"), meta: { title: "Feedback" } },
  { path: "/about", name: "about", component: () => import("./pages/AboutPage.vue"), meta: { title: "About" } },
  {
    path: "/:pathMatch(.*)*",
    name: "not-found",
    component: () => import("./pages/NotFoundPage.vue"),
    meta: { title: "Error" },
  },
];

export function createAppRouter(history: RouterHistory): Router {
  const router = createRouter({ history, routes });

  // A new path gets a new page area (it is keyed by the path), which starts at its top; scrolling
  // here would move the leaving page during its leave transition. Only a page that stays (another
  // query on the same path) is scrolled back.
  router.afterEach((to, from, failure) => {
    if (failure === undefined && to.path === from.path) {
      document.getElementById("main")?.scrollTo({ left: 0, top: 0 });
    }
  });

  router.onError((error: unknown) => {
    console.error("[RouterError]", error);
    const text = errorToastText(error);
    if (text !== undefined) {
      useToastStore().error(text);
    }
  });

  return router;
}

export const router = createAppRouter(createWebHistory("/"));
