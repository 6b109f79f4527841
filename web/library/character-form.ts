import { ref, type Ref } from "vue";
import { characterRepository } from "../data/database";
import type { Character } from "../data/schema";
import { deleteThumbnail, THUMBNAIL_SIZE } from "../data/thumbnails";
import { avatarFromFile, makeAvatarThumbnail } from "./avatar";
import { validateTemplates } from "./validate-templates";

/** The fields both character pages edit; the editor's form is the whole stored record. */
export interface CharacterForm {
  name: string;
  definition: string;
  tagline: string;
  greetings: string[];
  avatar: string | null;
}

export function newCharacterForm(): CharacterForm {
  return { name: "", definition: "", tagline: "", greetings: [], avatar: null };
}

export interface AvatarPicker {
  /** The picked file becomes the form's avatar; nothing is stored yet. */
  uploadAvatar(file: Blob | undefined): Promise<void>;
  removeAvatar(): void;
  /** True while a picked picture is still being converted. */
  processing: Ref<boolean>;
}

export function createAvatarPicker(form: CharacterForm): AvatarPicker {
  // Conversions can finish out of order; only the user's last choice may land in the form.
  let latestChoice = 0;
  let pending = 0;
  const processing = ref(false);

  return {
    processing,
    async uploadAvatar(file) {
      if (file === undefined) return;
      const choice = ++latestChoice;
      pending++;
      processing.value = true;
      try {
        const avatar = await avatarFromFile(file);
        if (choice === latestChoice) form.avatar = avatar;
      } finally {
        pending--;
        processing.value = pending > 0;
      }
    },
    removeAvatar() {
      latestChoice++;
      form.avatar = null;
    },
  };
}

/** Stores a new character and caches its thumbnail; answers the new identifier. */
export async function createCharacter(form: CharacterForm): Promise<string> {
  validateTemplates(form);
  const id = await characterRepository.create({
    name: form.name,
    definition: form.definition,
    tagline: form.tagline,
    greetings: form.greetings,
    avatar: form.avatar,
  });
  // The record is stored first: a failing thumbnail leaves it without one, never the other way round.
  if (form.avatar) await makeAvatarThumbnail(id, form.avatar);
  return id;
}

/** Writes the whole record back, then brings the cached thumbnail in line with its avatar. */
export async function saveCharacter(id: string, record: Character): Promise<void> {
  validateTemplates(record);
  await characterRepository.update(id, record);
  if (record.avatar) {
    await makeAvatarThumbnail(id, record.avatar);
  } else {
    await deleteThumbnail(id, THUMBNAIL_SIZE);
  }
}
