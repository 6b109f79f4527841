// @vitest-environment happy-dom
import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it } from "vitest";
import { defineComponent, h } from "vue";
import { useToastStore } from "../stores/toast";
import ConfirmDialog from "./ConfirmDialog.vue";
import { useConfirmedAction } from "./use-confirmed-action";

beforeEach(() => setActivePinia(createPinia()));

/** A page holding the real confirm dialog; `ask` runs the action once Delete is pressed. */
function mountAsking(fallback?: string) {
  let ask: (action: () => Promise<void>) => void = () => undefined;
  const page = mount(
    defineComponent({
      setup() {
        ask = useConfirmedAction("confirmDialog", fallback);
        return () => h(ConfirmDialog, { ref: "confirmDialog", title: "Delete Thing", message: "Sure?" });
      },
    }),
    { attachTo: document.body },
  );
  return { page, ask: (action: () => Promise<void>) => ask(action) };
}

const toastTexts = () => [...useToastStore().toasts.values()].map((toast) => [toast.type, toast.message]);

describe("useConfirmedAction", () => {
  it("runs the action only once the user confirmed", async () => {
    const { page, ask } = mountAsking();
    let runs = 0;
    ask(async () => void runs++);
    expect(runs).toBe(0);
    await page.get('[title="Confirm deletion"]').trigger("click");
    await flushPromises();
    expect(runs).toBe(1);
    page.unmount();
  });

  it.each([
    ["the error's own text", new Error("Disk full"), undefined, [["alert-error", "Disk full"]]],
    ["a host's plain text", "Refused", "Unknown error", [["alert-error", "Refused"]]],
    ["the fallback for a failure without text", {}, "Unknown error", [["alert-error", "Unknown error"]]],
    ["nothing without a fallback", {}, undefined, []],
  ])("toasts %s", async (_, failure, fallback, expected) => {
    const { page, ask } = mountAsking(fallback);
    ask(() => Promise.reject(failure));
    await page.get('[title="Confirm deletion"]').trigger("click");
    await flushPromises();
    expect(toastTexts()).toEqual(expected);
    page.unmount();
  });
});
