// @vitest-environment happy-dom
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useToastStore } from "./toast";

describe("toast store", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    setActivePinia(createPinia());
  });
  afterEach(() => vi.useRealTimers());

  const messages = () => [...useToastStore().toasts.values()].map((toast) => toast.message);

  it("keeps notices in call order and removes each 3000 ms after its own call", () => {
    const toast = useToastStore();
    toast.error("first");
    vi.advanceTimersByTime(1000);
    toast.error("second");
    vi.advanceTimersByTime(1000);
    toast.error("third");
    expect(messages()).toEqual(["first", "second", "third"]);

    vi.advanceTimersByTime(999);
    expect(messages()).toEqual(["first", "second", "third"]);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual(["second", "third"]);
    vi.advanceTimersByTime(1000);
    expect(messages()).toEqual(["third"]);
    vi.advanceTimersByTime(1000);
    expect(messages()).toEqual([]);
  });

  it("honours a given display time", () => {
    const toast = useToastStore();
    toast.success("saved", 10000);
    vi.advanceTimersByTime(9999);
    expect(messages()).toEqual(["saved"]);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual([]);
  });

  it.each([
    ["info", "alert-info"],
    ["success", "alert-success"],
    ["warn", "alert-warning"],
    ["error", "alert-error"],
  ] as const)("%s adds a notice of type %s", (operation, type) => {
    const toast = useToastStore();
    toast[operation]("text");
    expect([...toast.toasts.values()]).toEqual([{ message: "text", type }]);
  });

  it("keeps equal messages raised at once as separate notices, empty text included", () => {
    const toast = useToastStore();
    toast.warn("same");
    toast.warn("same");
    toast.info("");
    expect(messages()).toEqual(["same", "same", ""]);
  });
});
