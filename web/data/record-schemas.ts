import { createInsertSchema } from "drizzle-zod";
import { z } from "zod";
import { characters, chats, generationPresets, instructChats, lore, reasoningEfforts, templates } from "./schema";
import { shownVersionProblem } from "./shown-version";

export const messageMetaSchema = z.looseObject({
  model: z.string().optional(),
  createdAt: z.number().optional(),
  timeTaken: z.number().optional(),
  reasoningTimeTaken: z.number().optional(),
  tokens: z.number().optional(),
  summaryTokens: z.number().optional(),
  summaryTimeTaken: z.number().optional(),
});

export const messageAlternativeSchema = z.object({
  content: z.string(),
  reasoning: z.string(),
  meta: messageMetaSchema.optional(),
});

/** `activeIndex` must name one of the message's versions; the problem names the message. */
function checkShownVersion(message: { id: string; activeIndex: number; alternatives: unknown[] }, context: z.RefinementCtx): void {
  const problem = shownVersionProblem(message);
  if (problem !== undefined) context.addIssue({ code: "custom", message: problem, path: ["activeIndex"], input: message.activeIndex });
}

export const chatMessageSchema = z.object({
  id: z.string(),
  characterId: z.string(),
  content: z.string(),
  reasoning: z.string(),
  userInstruction: z.string().optional(),
  meta: messageMetaSchema.optional(),
  summary: z.string().optional(),
  activeIndex: z.number(),
  alternatives: z.array(messageAlternativeSchema),
}).superRefine(checkShownVersion);

export const instructMessageSchema = z.object({
  id: z.string(),
  role: z.enum(["user", "assistant"]),
  content: z.string(),
  reasoning: z.string(),
  meta: messageMetaSchema.optional(),
  activeIndex: z.number(),
  alternatives: z.array(messageAlternativeSchema),
}).superRefine(checkShownVersion);

export const loreEntrySchema = z.object({
  id: z.string(),
  name: z.string().min(1, "Name is required on lore entries"),
  content: z.string().min(1, "Content is required on lore entries"),
});

export const chatLoreRefSchema = z.object({
  id: z.string(),
  disabledEntries: z.array(z.string()),
});

/** Identifiers given from outside; every issued identifier passes. */
export const externalIdentifierSchema = z
  .string()
  .min(8, "ID must be at least 8 characters")
  .max(128, "ID must be at most 128 characters")
  .regex(/^[A-Za-z0-9_-]*$/, "ID can only contain letters, numbers, underscores, and hyphens");

const identifier = externalIdentifierSchema.optional();

const requiredText = (message: string) => z.string().min(1, message);

export const insertCharacterSchema = createInsertSchema(characters, {
  id: identifier,
  name: requiredText("Name is required"),
  definition: requiredText("Definition is required"),
  greetings: z.array(z.string()),
});

export const loreInsertSchema = createInsertSchema(lore, {
  id: identifier,
  name: requiredText("Name is required"),
  entries: z.array(loreEntrySchema),
});

export const chatsInsertSchema = createInsertSchema(chats, {
  id: identifier,
  characters: z.array(z.string()),
  lore: z.array(chatLoreRefSchema),
  messages: z.array(chatMessageSchema),
});

export const instructChatsInsertSchema = createInsertSchema(instructChats, {
  id: identifier,
  messages: z.array(instructMessageSchema),
});

export const templatesInsertSchema = createInsertSchema(templates, {
  id: identifier,
  name: requiredText("Name is required"),
  systemPrompt: requiredText("System prompt is required"),
  template: requiredText("Template content is required"),
});

export const generationPresetsInsertSchema = createInsertSchema(generationPresets, {
  id: identifier,
  name: requiredText("Name is required"),
  generationProvider: requiredText("Generation provider is required"),
  generationServer: requiredText("Generation server is required"),
  generationModel: requiredText("Generation model is required"),
  reasoning: z.enum(reasoningEfforts).nullable().optional(),
});
