CREATE TABLE `characters_new` (
	`id` text PRIMARY KEY NOT NULL,
	`last_update` integer NOT NULL,
	`name` text NOT NULL,
	`description` text NOT NULL,
	`greetings` text DEFAULT '[]' NOT NULL,
	`short_description` text,
	`avatar` text
);
--> statement-breakpoint
INSERT INTO `characters_new` (`id`, `last_update`, `name`, `description`, `greetings`, `short_description`, `avatar`)
SELECT
	c.`id`,
	c.`last_update`,
	c.`name`,
	c.`description`,
	CASE
		WHEN c.`first_message` IS NULL THEN c.`alternate_greetings`
		ELSE (
			SELECT json_group_array(`value`)
			FROM (
				SELECT 0 AS `position`, c.`first_message` AS `value`
				UNION ALL
				SELECT `key` + 1 AS `position`, `value`
				FROM json_each(c.`alternate_greetings`)
				ORDER BY `position`
			) `list`
		)
	END AS `greetings`,
	c.`short_description`,
	c.`avatar`
FROM `characters` c;
--> statement-breakpoint
DROP TABLE `characters`;
--> statement-breakpoint
ALTER TABLE `characters_new` RENAME TO `characters`;
