import { ref, type Ref } from "vue";

export interface BusyAction<A extends unknown[]> {
  /** True while the action runs; bind it to the button's `disabled`. */
  busy: Ref<boolean>;
  /** Runs the action unless it is already running; a second click meanwhile does nothing. */
  run(...args: A): Promise<void>;
}

/**
 * Guards a button's operation that writes a record (and then perhaps navigates away) against a
 * double click: the whole operation runs once, and the button stays disabled until it has ended.
 */
export function useBusyAction<A extends unknown[]>(action: (...args: A) => Promise<void>): BusyAction<A> {
  const busy = ref(false);
  async function run(...args: A): Promise<void> {
    if (busy.value) return;
    busy.value = true;
    try {
      await action(...args);
    } finally {
      busy.value = false;
    }
  }
  return { busy, run };
}
