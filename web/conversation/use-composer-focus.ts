import { nextTick, onMounted, ref, type ShallowRef } from "vue";
import { useFocusKeeper } from "./use-focus-keeper";

export interface ComposerFocusOptions {
  /** The composer's row, with the buttons beside it. */
  row: Readonly<ShallowRef<HTMLElement | null>>;
}

/**
 * The composer's focus flag (the `focus` input of its editable). A chat opens ready for typing, and
 * the focus on a button of the row goes back to the composer when the button goes: Send and Stop
 * take each other's place as a reply starts and ends.
 */
export function useComposerFocus({ row }: ComposerFocusOptions) {
  const composerFocus = ref(false);

  // Back to the composer with the caret after its text.
  async function refocusComposer(): Promise<void> {
    composerFocus.value = false;
    await nextTick();
    composerFocus.value = true;
  }

  onMounted(() => void refocusComposer());
  useFocusKeeper({ container: row, takeFocus: () => void refocusComposer() });

  return { composerFocus, refocusComposer };
}
