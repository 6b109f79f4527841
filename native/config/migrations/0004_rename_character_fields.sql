CREATE TABLE `characters_new` (
    `id` text PRIMARY KEY NOT NULL,
    `last_update` integer NOT NULL,
    `name` text NOT NULL,
    `definition` text NOT NULL,
    `greetings` text DEFAULT '[]' NOT NULL,
    `tagline` text NOT NULL,
    `creator_notes` text,
    `avatar` text
);
INSERT INTO `characters_new` (`id`, `last_update`, `name`, `definition`, `greetings`, `tagline`, `avatar`)
SELECT `id`, `last_update`, `name`, `description`, `greetings`, COALESCE(`short_description`, ''), `avatar` FROM `characters`;
DROP TABLE `characters`;
ALTER TABLE `characters_new` RENAME TO `characters`;
