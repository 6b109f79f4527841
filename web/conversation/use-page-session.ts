import { onBeforeUnmount } from "vue";
import { useRoute, useRouter } from "vue-router";
import { useSettingsStore } from "../stores/settings";

export interface PageSessionOptions<S> {
  /** Where an invalid chat identifier sends the user. */
  listRoute: string;
  create(chatId: string, presetId: string): Promise<S>;
}

/**
 * Opens the session of the chat named by the route, with the active connection preset, and closes
 * it when the page goes. Call it before the page's first wait.
 */
export async function usePageSession<S extends { dispose(): Promise<void> }>({
  listRoute,
  create,
}: PageSessionOptions<S>): Promise<{ chatId: string; session: S }> {
  const route = useRoute();
  const router = useRouter();
  // Registered before the first wait: a page left while its chat still loads must close that session too.
  let session: S | undefined;
  let left = false;
  onBeforeUnmount(() => {
    left = true;
    void session?.dispose();
  });

  const param = route.params.id;
  const chatId = typeof param === "string" ? param : "";
  if (chatId === "") {
    void router.push({ name: listRoute });
    throw new Error("Invalid chat ID");
  }
  const presetId = useSettingsStore().preset;
  if (presetId === undefined || presetId === "") {
    void router.push({ name: "presets" });
    throw new Error("No active generation connection. Please create one.");
  }

  const created = await create(chatId, presetId);
  if (left) void created.dispose();
  session = created;
  return { chatId, session: created };
}
