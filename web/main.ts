import "./style.css";
import { createPinia } from "pinia";
import piniaPluginPersistedstate from "pinia-plugin-persistedstate";
import { createApp } from "vue";
import App from "./App.vue";
import { logger } from "./data/logger";
import { router } from "./router";
import { showStartFailure } from "./start-failure";
import "./stores";

const app = createApp(App);
const pinia = createPinia();
pinia.use(piniaPluginPersistedstate);
app.use(pinia);
app.use(router);
app.config.errorHandler = (error, _instance, info) => logger.error(`[VueError] ${info}`, error);
app.mount("#app");

// The shell shows at once while the database and the thumbnail cache open; every page waits for them
// through its imports, the start route through its guard. A failure to open either replaces the window's
// content with the reason, so the user is not left with an empty shell.
Promise.all([import("./data/database"), import("./data/thumbnails")]).catch((error: unknown) => {
  app.unmount();
  showStartFailure(document.getElementById("app"), error);
});

// A failed start redirect would leave an empty page; the router has already shown why.
router
  .isReady()
  .catch(() => router.replace({ name: "intro" }))
  .catch(() => undefined);
