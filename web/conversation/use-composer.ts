import type { Ref } from "vue";
import { keepsRefusedText, messageIds } from "./refused-text";

export interface ComposerOptions {
  draft: Ref<string>;
  /** Empties the composer and its stored entry. */
  clearDraft(): void;
  /** The chat's messages now, to tell whether a failed send stored any. */
  messages(): readonly { id: string }[];
  /** Hands the trimmed text to the session. */
  send(text: string): Promise<void>;
  reportFailure(error: unknown): void;
  /** What goes back into the composer when the send was refused; the typed text by default. */
  giveBack?(typed: string): string;
}

/** Enter alone sends; with Shift (or any other modifier) the editor keeps the key for a line break. */
export function isSendKey(event: KeyboardEvent): boolean {
  return event.key === "Enter" && !event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey;
}

export function useComposer({ draft, clearDraft, messages, send, reportFailure, giveBack = (typed) => typed }: ComposerOptions) {
  async function submitDraft(): Promise<void> {
    const typed = draft.value;
    clearDraft();
    const before = messageIds(messages());
    try {
      await send(typed.trim());
    } catch (error) {
      reportFailure(error);
      // Nothing was stored for it, so the text is given back rather than lost.
      if (keepsRefusedText(before, messages(), draft.value)) draft.value = giveBack(typed);
    }
  }

  function handleComposerKeydown(event: KeyboardEvent): void {
    if (!isSendKey(event)) return;
    event.preventDefault();
    void submitDraft();
  }

  return { submitDraft, handleComposerKeydown };
}
