// Mounts a routed page the way the root component holds it: the top bar's button slot, a Suspense
// boundary per route and an error handler that records what the page threw.
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { defineComponent, h, onErrorCaptured, Suspense } from "vue";
import { createMemoryHistory, createRouter, RouterView, type Router, type RouteRecordRaw } from "vue-router";
import { errorToastText } from "../app-errors";

export interface MountedPage {
  wrapper: VueWrapper;
  router: Router;
}

/** Lets pending promises, timers and renders run their course. */
export async function settle(): Promise<void> {
  for (let round = 0; round < 5; round += 1) {
    await flushPromises();
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

/** Opens `path` among `routes`; every error the page throws is pushed onto `errors` as the root's toast would show it. */
export async function mountPage(routes: RouteRecordRaw[], path: string, errors: string[]): Promise<MountedPage> {
  const router = createRouter({ history: createMemoryHistory(), routes });
  const Shell = defineComponent({
    setup() {
      onErrorCaptured((error) => {
        errors.push(errorToastText(error) ?? String(error));
        return false;
      });
      return () =>
        h("div", [
          h("div", { id: "button-slot" }),
          h(RouterView, null, {
            default: ({ Component, route }: { Component: unknown; route: { path: string } }) =>
              h(Suspense, null, { default: () => h("main", { key: route.path }, [Component ? h(Component as never) : null]) }),
          }),
        ]);
    },
  });
  await router.push(path);
  const wrapper = mount(Shell, { global: { plugins: [router] }, attachTo: document.body });
  await settle();
  return { wrapper, router };
}

/** Unmounts the page and gives a closed session time to finish its last write. */
export async function unmountPage(wrapper: VueWrapper | undefined): Promise<void> {
  wrapper?.unmount();
  await flushPromises();
  await new Promise((resolve) => setTimeout(resolve, 20));
}
