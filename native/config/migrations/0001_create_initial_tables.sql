CREATE TABLE `characters` (
	`id` text PRIMARY KEY NOT NULL,
	`last_update` integer NOT NULL,
	`name` text NOT NULL,
	`description` text NOT NULL,
	`first_message` text,
	`short_description` text,
	`alternate_greetings` text DEFAULT '[]' NOT NULL,
	`avatar` text
);
--> statement-breakpoint
CREATE TABLE `chats` (
	`id` text PRIMARY KEY NOT NULL,
	`last_update` integer NOT NULL,
	`name` text NOT NULL,
	`user_character` text NOT NULL,
	`characters` text DEFAULT '[]' NOT NULL,
	`lore` text DEFAULT '[]' NOT NULL,
	`instruction` text,
	`create_date` integer NOT NULL,
	`messages` text DEFAULT '[]' NOT NULL,
	`archived` integer DEFAULT false NOT NULL,
	`total_tokens` integer DEFAULT 0 NOT NULL
);
--> statement-breakpoint
CREATE TABLE `generation_presets` (
	`id` text PRIMARY KEY NOT NULL,
	`last_update` integer NOT NULL,
	`name` text NOT NULL,
	`generation_provider` text NOT NULL,
	`generation_server` text NOT NULL,
	`generation_model` text NOT NULL,
	`generation_key` text,
	`provider_options` text,
	`max_tokens` integer,
	`temperature` real,
	`seed` integer,
	`top_k` real,
	`top_p` real,
	`min_p` real,
	`frequency_penalty` real,
	`presence_penalty` real
);
--> statement-breakpoint
CREATE TABLE `instruct_chats` (
	`id` text PRIMARY KEY NOT NULL,
	`last_update` integer NOT NULL,
	`name` text NOT NULL,
	`system_prompt` text DEFAULT 'You are a helpful assistant.' NOT NULL,
	`create_date` integer NOT NULL,
	`archived` integer DEFAULT false NOT NULL,
	`total_tokens` integer DEFAULT 0 NOT NULL,
	`messages` text DEFAULT '[]' NOT NULL
);
--> statement-breakpoint
CREATE TABLE `lore` (
	`id` text PRIMARY KEY NOT NULL,
	`last_update` integer NOT NULL,
	`name` text NOT NULL,
	`entries` text DEFAULT '[]' NOT NULL
);
--> statement-breakpoint
CREATE TABLE `templates` (
	`id` text PRIMARY KEY NOT NULL,
	`last_update` integer NOT NULL,
	`name` text NOT NULL,
	`system_prompt` text NOT NULL,
	`template` text NOT NULL
);
