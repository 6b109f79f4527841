import { integer, real, sqliteTable, text } from "drizzle-orm/sqlite-core";
import type { z } from "zod";
import { randomId } from "./ids";
import type {
  chatLoreRefSchema,
  chatMessageSchema,
  chatsInsertSchema,
  generationPresetsInsertSchema,
  insertCharacterSchema,
  instructChatsInsertSchema,
  instructMessageSchema,
  loreEntrySchema,
  loreInsertSchema,
  messageAlternativeSchema,
  messageMetaSchema,
  templatesInsertSchema,
} from "./record-schemas";

// Column names come from the property names through the query builder's snake_case casing.
// The record checks live in record-schemas.ts: the validation library loads only once something is
// checked, not for every page that reads the tables.

export const reasoningEfforts = ["provider-default", "none", "minimal", "low", "medium", "high", "xhigh"] as const;
export type ReasoningEffort = (typeof reasoningEfforts)[number];

export const DEFAULT_SYSTEM_PROMPT = "You are a helpful assistant.";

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
