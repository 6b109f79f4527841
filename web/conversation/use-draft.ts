import { ref, watch, type Ref } from "vue";

export interface DraftOptions {
  /** The local-storage key of this chat's unsent text. */
  key: string;
  storage?: Storage;
}

export interface Draft {
  draft: Ref<string>;
  /** Empties the text and removes its stored entry. */
  clear(): void;
}

/**
 * The unsent text of one chat, kept as plain text (not JSON) so that it outlives the page and
 * restarts. Every later change is stored; the start value is not written back.
 */
export function useDraft({ key, storage = localStorage }: DraftOptions): Draft {
  const draft = ref(storage.getItem(key) ?? "");
  watch(draft, (text) => storage.setItem(key, text));
  return {
    draft,
    clear() {
      draft.value = "";
      storage.removeItem(key);
    },
  };
}
