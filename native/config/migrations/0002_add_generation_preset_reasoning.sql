ALTER TABLE `generation_presets` ADD `reasoning` text;
