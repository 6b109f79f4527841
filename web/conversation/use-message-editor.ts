import { nextTick, ref } from "vue";

export interface MessageEditorOptions {
  /** The message's text now, the editor's start value. */
  content(): string;
  save(text: string): Promise<void>;
}

/** Ctrl+Enter saves; Escape leaves without saving. */
export function editorKeyAction(event: KeyboardEvent): "save" | "cancel" | undefined {
  if (event.key === "Enter" && event.ctrlKey) return "save";
  if (event.key === "Escape") return "cancel";
  return undefined;
}

export type MessageEditor = ReturnType<typeof useMessageEditor>;

/** Editing one message in place. */
export function useMessageEditor({ content, save }: MessageEditorOptions) {
  const editing = ref(false);
  const editorText = ref("");
  const editorFocus = ref(false);

  async function startEdit(): Promise<void> {
    editorText.value = content();
    editing.value = true;
    await nextTick();
    editorFocus.value = true;
  }

  function leaveEdit(): void {
    editing.value = false;
    editorFocus.value = false;
    editorText.value = "";
  }

  // A failed save keeps the editor open; the failure goes on to the page's error handler.
  async function saveEdit(): Promise<void> {
    await save(editorText.value);
    leaveEdit();
  }

  function onEditorKeydown(event: KeyboardEvent): Promise<void> | void {
    const action = editorKeyAction(event);
    if (action === undefined) return;
    event.preventDefault();
    if (action === "save") return saveEdit();
    leaveEdit();
  }

  return { editing, editorText, editorFocus, startEdit, leaveEdit, saveEdit, onEditorKeydown };
}
