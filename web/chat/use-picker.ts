import { computed, ref, type Ref } from "vue";
import { pickerRows } from "./chat-setup";

export interface PickerOptions<T> {
  options(): readonly T[];
  selection: Ref<T[]>;
}

/** A search field over options, listing those not chosen yet whose names hold the typed text. */
export function usePicker<T extends { id: string; name: string }>({ options, selection }: PickerOptions<T>) {
  const query = ref("");
  const open = ref(false);
  const rows = computed(() => pickerRows(options(), selection.value, query.value));

  function add(item: T): void {
    selection.value.push(item);
    query.value = "";
  }

  return { query, open, rows, add };
}
