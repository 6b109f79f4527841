import type { InjectionKey } from "vue";

/**
 * What each message's place in the chat page reads for itself: whether it is drawn yet and whether
 * it is the current find match. Read there rather than by the page, a change redraws one or two
 * messages instead of running through the list of thousands.
 */
export interface MessageSlots {
  track(element: unknown): void;
  isRevealed(id: string, index: number, count: number): boolean;
  isCurrentMatch(id: string): boolean;
}

export const messageSlotsKey: InjectionKey<MessageSlots> = Symbol("messageSlots");
