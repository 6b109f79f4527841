import type { InjectionKey } from "vue";

/**
 * Whether a message is the current find match, asked by each message's place in the chat page:
 * read there rather than by the page, a move of the match redraws two messages instead of running
 * through the list of thousands.
 */
export const currentMatchKey: InjectionKey<(id: string) => boolean> = Symbol("currentMatch");
