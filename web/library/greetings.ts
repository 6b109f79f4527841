/** The greeting editor's list and shown position; the position is -1 while the list is empty. */
export interface GreetingEditor {
  greetings: string[];
  index: number;
}

export function addGreeting(editor: GreetingEditor): void {
  editor.greetings.push("");
  editor.index = editor.greetings.length - 1;
}

/** The following greeting moves into view, or the new last one when the last was removed. */
export function removeGreeting(editor: GreetingEditor, position: number): void {
  editor.greetings.splice(position, 1);
  editor.index = Math.min(position, editor.greetings.length - 1);
}

export function previousGreeting(editor: GreetingEditor): void {
  const count = editor.greetings.length;
  if (count > 0) editor.index = (editor.index - 1 + count) % count;
}

export function nextGreeting(editor: GreetingEditor): void {
  const count = editor.greetings.length;
  if (count > 0) editor.index = (editor.index + 1) % count;
}
