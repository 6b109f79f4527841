import { defineStore } from "pinia";
import { ref } from "vue";

export type ToastType = "alert-info" | "alert-success" | "alert-warning" | "alert-error";

export interface Toast {
  message: string;
  type: ToastType;
}

export const DEFAULT_TOAST_TIME = 3000;

export const useToastStore = defineStore("toast", () => {
  const toasts = ref(new Map<number, Toast>());
  // Topics of the warnings already shown in this run.
  const warned = new Set<string>();

  function add(message: string, type: ToastType, displayTime: number): void {
    const key = Math.random();
    toasts.value.set(key, { message, type });
    setTimeout(() => toasts.value.delete(key), displayTime);
  }

  return {
    toasts,
    info: (message: string, displayTime = DEFAULT_TOAST_TIME) => add(message, "alert-info", displayTime),
    success: (message: string, displayTime = DEFAULT_TOAST_TIME) => add(message, "alert-success", displayTime),
    warn: (message: string, displayTime = DEFAULT_TOAST_TIME) => add(message, "alert-warning", displayTime),
    /** A warning shown only the first time its topic comes up in a run. */
    warnOnce(topic: string, message: string, displayTime = DEFAULT_TOAST_TIME): void {
      if (warned.has(topic)) return;
      warned.add(topic);
      add(message, "alert-warning", displayTime);
    },
    error: (message: string, displayTime = DEFAULT_TOAST_TIME) => add(message, "alert-error", displayTime),
  };
});
