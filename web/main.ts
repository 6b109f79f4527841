import "./style.css";
import { createPinia } from "pinia";
import piniaPluginPersistedstate from "pinia-plugin-persistedstate";
import { createApp } from "vue";
import App from "./App.vue";
import { logger } from "./data/logger";
import { loadServiceHosts } from "./service-hosts";
import { showStartFailure } from "./start-failure";
import "./stores";

// The database and thumbnail cache open while their modules load; importing them here, rather than
// statically, lets a failure to open them reach the window instead of leaving it blank.
try {
  const hostsLoaded = loadServiceHosts();
  const { router } = await import("./router");
  await import("./data/thumbnails");
  await hostsLoaded;

  const app = createApp(App);
  const pinia = createPinia();
  pinia.use(piniaPluginPersistedstate);
  app.use(pinia);
  app.use(router);
  app.config.errorHandler = (error, _instance, info) => logger.error(`[VueError] ${info}`, error);
  app.mount("#app");
  // From the mounted root on, the links the program was started with and those that later launches
  // hand over are imported. Nothing waits for it, and a failure to start it is logged, never shown.
  import("./account/deep-links")
    .then(({ initDeepLinks }) => initDeepLinks())
    .catch((error: unknown) => logger.error(error));

  // A failed start redirect would leave an empty page; the router has already shown why.
  router
    .isReady()
    .catch(() => router.replace({ name: "intro" }))
    .catch(() => undefined);
} catch (error) {
  showStartFailure(document.getElementById("app"), error);
}
