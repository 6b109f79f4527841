import { renderLiquid } from "../liquid";
import { checkLiquid } from "./validate-templates";

// Fixed sample data, shaped as a real chat shapes its prompt variables.
const sampleCharacters = [
  { name: "Alice", description: "A character named Alice." },
  { name: "Bob", description: "A character named Bob." },
];
const sampleLorebook = {
  name: "Example Lorebook",
  entries: [{ name: "Example Entry", content: "This would be the text for a lore entry." }],
};
const sampleInstruction = "Alice and Bob have a friendly conversation about their day.";
const sampleMessages = [
  { speaker: "Alice", text: "Hi Bob! How was your day?" },
  { speaker: "Bob", text: "Hey Alice! It was good, thanks for asking. How about yours?" },
];

/** The four prompt variables over the sample data; the lore entry is rendered like a real one. */
export function previewContext(): Record<string, string> {
  const characters = sampleCharacters.map(({ name, description }) => `${name}: ${description}`).join("\n");
  let lore = `${sampleLorebook.name}\n`;
  for (const entry of sampleLorebook.entries) {
    lore += `${entry.name}\n${renderLiquid(entry.content, {})}\n`;
  }
  const chat = sampleMessages.map(({ speaker, text }) => `${speaker}: ${text}\n`).join("");
  return { characters, lore, instruction: sampleInstruction, chat };
}

/** Renders `source` over the sample data; fails with the engine's message. */
export async function renderPreview(source: string): Promise<string> {
  return renderLiquid(source, previewContext());
}

/** Syntax check before a save; the system prompt is never rendered, so only the template is checked. */
export function validateTemplate(source: string): void {
  checkLiquid(source, "Template contains an error");
}

export interface PreviewToasts {
  error(message: string): void;
}

/** The preview text, or undefined after telling the user why there is none. */
export async function previewTemplate(source: string, toast: PreviewToasts): Promise<string | undefined> {
  if (source === "") {
    toast.error("Please enter a template first");
    return undefined;
  }
  try {
    return await renderPreview(source);
  } catch (error) {
    console.error(error);
    toast.error("Failed to generate preview");
    return undefined;
  }
}
