import { integer, real, sqliteTable, text } from "drizzle-orm/sqlite-core";
import { createInsertSchema } from "drizzle-zod";
import { z } from "zod";
import { randomId } from "./ids";

// Column names come from the property names through the query builder's snake_case casing.

export const reasoningEfforts = ["provider-default", "none", "minimal", "low", "medium", "high", "xhigh"] as const;
export type ReasoningEffort = (typeof reasoningEfforts)[number];

export const DEFAULT_SYSTEM_PROMPT = "You are a helpful assistant.";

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
});

export const instructMessageSchema = z.object({
  id: z.string(),
  role: z.enum(["user", "assistant"]),
  content: z.string(),
  reasoning: z.string(),
  meta: messageMetaSchema.optional(),
  activeIndex: z.number(),
  alternatives: z.array(messageAlternativeSchema),
});

export const loreEntrySchema = z.object({
  id: z.string(),
  name: z.string().min(1, "Name is required on lore entries"),
  content: z.string().min(1, "Content is required on lore entries"),
});

export const chatLoreRefSchema = z.object({
  id: z.string(),
  disabledEntries: z.array(z.string()),
});

export type MessageMeta = z.infer<typeof messageMetaSchema>;
export type MessageAlternative = z.infer<typeof messageAlternativeSchema>;
export type ChatMessage = z.infer<typeof chatMessageSchema>;
export type InstructMessage = z.infer<typeof instructMessageSchema>;
export type LoreEntry = z.infer<typeof loreEntrySchema>;
export type ChatLoreRef = z.infer<typeof chatLoreRefSchema>;

const now = (): number => Date.now();

export const characters = sqliteTable("characters", {
  id: text().primaryKey().$defaultFn(randomId),
  lastUpdate: integer().notNull().$defaultFn(now),
  name: text().notNull(),
  definition: text().notNull(),
  greetings: text({ mode: "json" }).$type<string[]>().default([]).notNull(),
  tagline: text().notNull(),
  creatorNotes: text(),
  avatar: text(),
});

export const chats = sqliteTable("chats", {
  id: text().primaryKey().$defaultFn(randomId),
  lastUpdate: integer().notNull().$defaultFn(now),
  name: text().notNull(),
  userCharacter: text().notNull(),
  characters: text({ mode: "json" }).$type<string[]>().default([]).notNull(),
  lore: text({ mode: "json" }).$type<ChatLoreRef[]>().default([]).notNull(),
  instruction: text(),
  createDate: integer().notNull(),
  messages: text({ mode: "json" }).$type<ChatMessage[]>().default([]).notNull(),
  archived: integer({ mode: "boolean" }).default(false).notNull(),
  totalTokens: integer().default(0).notNull(),
});

export const generationPresets = sqliteTable("generation_presets", {
  id: text().primaryKey().$defaultFn(randomId),
  lastUpdate: integer().notNull().$defaultFn(now),
  name: text().notNull(),
  generationProvider: text().notNull(),
  generationServer: text().notNull(),
  generationModel: text().notNull(),
  // Read for presets saved before keys moved to the credential store.
  generationKey: text(),
  providerOptions: text(),
  // Last among the stored columns (a later migration appended it), but kept beside the other options here.
  reasoning: text({ enum: reasoningEfforts }),
  maxTokens: integer(),
  temperature: real(),
  seed: integer(),
  topK: real(),
  topP: real(),
  minP: real(),
  frequencyPenalty: real(),
  presencePenalty: real(),
});

export const instructChats = sqliteTable("instruct_chats", {
  id: text().primaryKey().$defaultFn(randomId),
  lastUpdate: integer().notNull().$defaultFn(now),
  name: text().notNull(),
  systemPrompt: text().default(DEFAULT_SYSTEM_PROMPT).notNull(),
  createDate: integer().notNull(),
  archived: integer({ mode: "boolean" }).default(false).notNull(),
  totalTokens: integer().default(0).notNull(),
  messages: text({ mode: "json" }).$type<InstructMessage[]>().default([]).notNull(),
});

export const lore = sqliteTable("lore", {
  id: text().primaryKey().$defaultFn(randomId),
  lastUpdate: integer().notNull().$defaultFn(now),
  name: text().notNull(),
  entries: text({ mode: "json" }).$type<LoreEntry[]>().default([]).notNull(),
});

export const templates = sqliteTable("templates", {
  id: text().primaryKey().$defaultFn(randomId),
  lastUpdate: integer().notNull().$defaultFn(now),
  name: text().notNull(),
  systemPrompt: text().notNull(),
  template: text().notNull(),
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

export type Character = typeof characters.$inferSelect;
export type Lorebook = typeof lore.$inferSelect;
export type Chat = typeof chats.$inferSelect;
export type InstructChat = typeof instructChats.$inferSelect;
export type Template = typeof templates.$inferSelect;
export type GenerationPreset = typeof generationPresets.$inferSelect;

export type NewCharacter = z.input<typeof insertCharacterSchema>;
export type NewLorebook = z.input<typeof loreInsertSchema>;
export type NewChat = z.input<typeof chatsInsertSchema>;
export type NewInstructChat = z.input<typeof instructChatsInsertSchema>;
export type NewTemplate = z.input<typeof templatesInsertSchema>;
export type NewGenerationPreset = z.input<typeof generationPresetsInsertSchema>;
