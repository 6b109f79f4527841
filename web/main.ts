import "./style.css";
import { createPinia } from "pinia";
import piniaPluginPersistedstate from "pinia-plugin-persistedstate";
import { createApp } from "vue";
import App from "./App.vue";
import { logger } from "./data/logger";
import { libraryReady } from "./data/library-ready";
import { firstPageShown } from "./first-page";
import { applyRememberedFontLists, canvasTextWidth, settleFontLists, stylesheetsLoaded, writtenFontLists } from "./font-stacks";
import { preloadStartPage, router } from "./router";
import { loadServiceHosts } from "./service-hosts";
import { showStartFailure } from "./start-failure";
import "./stores";

// The host opens the library and reads its settings while the rest of the page loads.
const libraryOpened = libraryReady();
const hostsLoaded = loadServiceHosts();

const app = createApp(App);
const pinia = createPinia();
pinia.use(piniaPluginPersistedstate);
app.use(pinia);
preloadStartPage();
app.config.errorHandler = (error, _instance, info) => logger.error(`[VueError] ${info}`, error);

// The shell is mounted at once (it shows with the first page) while the library opens and the service
// hosts are read. The database module (the query builder and the repositories) awaits at load, and the
// webview hands such a module to a second importer before its wait is over, so no navigation (which
// loads the pages that use it) goes on before it is open. Only the start redirect and the
// getting-started page read through the library's connection alone: when the start lands there, the
// database module loads once that page is on screen, so that its scripts do not compete with the page
// for the page's one thread; a start that lands on any other page loads it at once. The thumbnail cache
// (whose module imports the database module) and the deep links wait until the first page is on
// screen: that page does not need them, and the pages that show thumbnails wait for the cache
// themselves. A failure to open the library, the database or the cache replaces the window's content
// with the reason.
let databaseOpening: Promise<void> | undefined;
const databaseOpened = (): Promise<void> => (databaseOpening ??= import("./data/database").then(() => hostsLoaded));
const cacheOpened = firstPageShown
  .then(databaseOpened)
  .then(() => import("./data/thumbnails"))
  .then(({ thumbnailCacheOpened }) => thumbnailCacheOpened());
router.beforeEach((to) => (to.meta.libraryOnly === true ? libraryOpened : databaseOpened()).then(() => undefined));
app.use(router);
// Settled before the first frame, once the stylesheet is there (the entry can run before it arrives), so
// that no frame asks the system for fonts it lacks: as the last start settled them, else measured now
// (the start pages show no monospace text, so that list waits). Once the first page shows, every list
// is measured again, so that a font installed since shows from then on.
const textWidth = canvasTextWidth(document);
void stylesheetsLoaded(document).then(() => {
  const root = document.documentElement;
  const lists = writtenFontLists(root, ["--font-sans", "--font-mono"]);
  const unknown = applyRememberedFontLists(root, lists, localStorage);
  settleFontLists(root, new Map([...unknown].filter(([variable]) => variable === "--font-sans")), textWidth, localStorage);
  return firstPageShown.then(() => settleFontLists(root, lists, textWidth, localStorage));
});
app.mount("#app");
Promise.all([libraryOpened, hostsLoaded, cacheOpened]).then(
  // From then on, the links the program was started with and those that later launches hand over are
  // imported. Nothing waits for it, and a failure to start it is logged, never shown.
  () =>
    import("./account/deep-links")
      .then(({ initDeepLinks }) => initDeepLinks())
      .catch((error: unknown) => logger.error(error)),
  (error: unknown) => {
    app.unmount();
    showStartFailure(document.getElementById("app"), error);
  },
);

// A failed start redirect would leave an empty page; the router has already shown why.
router
  .isReady()
  .catch(() => router.replace({ name: "intro" }))
  .catch(() => undefined);
