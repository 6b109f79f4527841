import { computed, ref } from "vue";
import type { Character } from "../data/schema";
import { userCharacterProblem } from "./chat-setup";

export interface UserCharacterCheckOptions {
  selected(): readonly Pick<Character, "id">[];
  userCharacter(): string;
}

/**
 * Holds back a write that would store a chat no one can open. The problem shows once a write was
 * refused, and goes as soon as a character is marked as the user.
 */
export function useUserCharacterCheck({ selected, userCharacter }: UserCharacterCheckOptions) {
  const refused = ref(false);
  const problem = computed(() => (refused.value ? userCharacterProblem(selected(), userCharacter()) : undefined));

  /** Whether the chat may be written as chosen; when not, the problem shows. */
  function allowsWrite(): boolean {
    refused.value = userCharacterProblem(selected(), userCharacter()) !== undefined;
    return !refused.value;
  }

  return { problem, allowsWrite };
}
