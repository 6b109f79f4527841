import { computed, nextTick, onBeforeUnmount, reactive, ref, watch, type ShallowRef } from "vue";
import { keptMatch, matchIndices, stepMatch } from "./find-in-chat";
import { scrollIntoViewSteadily } from "./scroll-into-view";

/** The text as it stands inside a quoted CSS selector, whatever characters an imported identifier holds. */
function cssEscaped(text: string): string {
  return text.replace(/[^\w-]/gu, (character) => `\\${character.codePointAt(0)!.toString(16)} `);
}

export interface FindInChatOptions {
  messages(): readonly { id: string; content: string }[];
  /** The scrolling message area, whose wrappers carry each message's identifier. */
  area: Readonly<ShallowRef<HTMLElement | null>>;
  /** Draws a message that is still a placeholder, so that it is scrolled to as it will look. */
  reveal(id: string): void;
  /** Keeps the view from following the end of the chat while it moves to a match; answers the release. */
  holdPosition(): () => void;
}

/** The find bar's matching: the query, the messages holding it, and the current one scrolled into view. */
export function useFindInChat({ messages, area, reveal, holdPosition }: FindInChatOptions) {
  const query = ref("");
  const currentMatch = ref(0);
  const matches = computed(() => matchIndices(messages(), query.value));
  const matchIds = computed(() => matches.value.map((index) => messages()[index]!.id));
  const currentMatchId = computed(() => matchIds.value[currentMatch.value]);
  // Asked per message, so that a move of the current match wakes only the two messages concerned.
  const current = reactive(new Set<string>());
  watch(currentMatchId, (id, previous) => {
    if (previous !== undefined) current.delete(previous);
    if (id !== undefined) current.add(id);
  });
  let stopScrolling: (() => void) | undefined;
  onBeforeUnmount(() => stopScrolling?.());

  async function scrollToMatch(): Promise<void> {
    const id = currentMatchId.value;
    if (id === undefined) return;
    reveal(id);
    await nextTick();
    const element = area.value?.querySelector<HTMLElement>(`[data-message-id="${cssEscaped(id)}"]`);
    if (element === null || element === undefined || area.value === null) return;
    stopScrolling?.();
    stopScrolling = scrollIntoViewSteadily(element, area.value, { hold: holdPosition });
  }

  watch([matchIds, query], ([ids, text], [previousIds, previousText]) => {
    const kept = keptMatch({ ids: previousIds, current: currentMatch.value, query: previousText }, { ids, query: text });
    currentMatch.value = kept.current;
    if (kept.moved) void nextTick(scrollToMatch);
  });

  function nextMatch(): void {
    currentMatch.value = stepMatch(currentMatch.value, matches.value.length, 1);
    void scrollToMatch();
  }

  function previousMatch(): void {
    currentMatch.value = stepMatch(currentMatch.value, matches.value.length, -1);
    void scrollToMatch();
  }

  return {
    query,
    currentMatch,
    matchIndices: matches,
    isCurrentMatch: (id: string) => current.has(id),
    scrollToMatch,
    nextMatch,
    previousMatch,
  };
}
