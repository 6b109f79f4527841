import { useTemplateRef } from "vue";
import { errorToastText } from "../app-errors";
import { useToastStore } from "../stores/toast";

interface ConfirmDialogHandle {
  show(callback: () => unknown): void;
}

/**
 * Asks through the confirm dialog under the template ref `dialogRef`, then runs the action. The
 * dialog does not wait for its callback, so a failure is toasted here: the error's own text, else
 * `fallback`; without a fallback a failure that carries no text shows nothing.
 */
export function useConfirmedAction(dialogRef: string, fallback?: string): (action: () => Promise<void>) => void {
  const dialog = useTemplateRef<ConfirmDialogHandle>(dialogRef);
  const toast = useToastStore();
  return (action) =>
    dialog.value?.show(async () => {
      try {
        await action();
      } catch (error) {
        const text = errorToastText(error) ?? fallback;
        if (text !== undefined) toast.error(text);
      }
    });
}
