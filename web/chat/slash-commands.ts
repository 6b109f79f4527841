import { stepHighlight } from "../components/fancy-select";

export interface SlashCommand {
  command: string;
  description: string;
  /** Whether the command's argument starts with a character's name. */
  requiresCharacter: boolean;
}

/** The commands the chat session runs, in the order the picker lists them. */
export const slashCommands: readonly SlashCommand[] = [
  { command: "/impersonate", description: "Generate a message as your character", requiresCharacter: false },
  { command: "/reply", description: "Trigger a reply with a custom instruction", requiresCharacter: false },
  { command: "/reply-as", description: "Force a specific character to respond", requiresCharacter: true },
  { command: "/send", description: "Send a message without triggering a reply", requiresCharacter: false },
  { command: "/send-as", description: "Post a message as a specific character", requiresCharacter: true },
  { command: "/note", description: "Add a general system note to the chat", requiresCharacter: false },
  { command: "/regen", description: "Regenerate the last AI message with optional instructions", requiresCharacter: false },
];

export interface PickableCharacter {
  id: string;
  name: string;
  tagline: string;
}

export interface PickerLists<C extends PickableCharacter> {
  /** Commands the whole text begins, while the text is a command; empty otherwise. */
  commands: SlashCommand[];
  /** Characters to complete the name with, while the text is a naming command and its first argument. */
  characters: C[];
  /** The command the text begins with, up to its first blank. */
  current: SlashCommand | undefined;
}

/**
 * What the picker lists for the composer's text. Commands match case-sensitively, as the session
 * compares them; names match anywhere and in any case, since the user is still typing one.
 */
export function pickerLists<C extends PickableCharacter>(text: string, characters: readonly C[], userCharacter: string): PickerLists<C> {
  const commands = text.startsWith("/") ? slashCommands.filter((row) => row.command.startsWith(text)) : [];
  const parts = text.split(" ");
  const current = slashCommands.find((row) => row.command === parts[0]);
  if (current === undefined || !current.requiresCharacter || parts.length !== 2) return { commands, characters: [], current };
  const query = parts[1]!.toLowerCase();
  return {
    commands,
    characters: characters.filter((character) => character.id !== userCharacter && character.name.toLowerCase().includes(query)),
    current,
  };
}

export const commandText = (command: string): string => `${command} `;

/** The text with the name completed; undefined without a command to complete it for. */
export function characterText(current: SlashCommand | undefined, name: string): string | undefined {
  return current === undefined ? undefined : `${current.command} ${name} `;
}

export interface PickerHighlights {
  command: number;
  character: number;
}

export type PickerKeyResult =
  | { kind: "ignored" }
  | { kind: "stopped" }
  | { kind: "moved"; highlights: PickerHighlights }
  | { kind: "inserted"; text: string };

/**
 * How a key pressed in the composer acts on the shown list. Any result but "ignored" means the
 * picker took the key, and the composer must not act on it too.
 */
export function pickerKey(key: string, lists: PickerLists<PickableCharacter>, highlights: PickerHighlights): PickerKeyResult {
  const step = key === "ArrowDown" ? 1 : key === "ArrowUp" ? -1 : 0;
  if (lists.commands.length > 0) {
    if (step !== 0) return { kind: "moved", highlights: { ...highlights, command: stepHighlight(highlights.command, lists.commands.length, step) } };
    const row = lists.commands[highlights.command];
    if (key === "Enter" && row !== undefined) return { kind: "inserted", text: commandText(row.command) };
  }
  if (lists.characters.length > 0) {
    if (step !== 0) return { kind: "moved", highlights: { ...highlights, character: stepHighlight(highlights.character, lists.characters.length, step) } };
    const row = lists.characters[highlights.character];
    const text = row === undefined ? undefined : characterText(lists.current, row.name);
    if (key === "Enter" && text !== undefined) return { kind: "inserted", text };
    if (key === "Escape") return { kind: "stopped" };
  }
  return { kind: "ignored" };
}
