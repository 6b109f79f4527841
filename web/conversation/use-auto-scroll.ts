import { useEventListener, useResizeObserver } from "@vueuse/core";
import { onMounted, type ShallowRef } from "vue";
import { createHolds } from "./holds";

export interface AutoScrollOptions {
  /** The scrolling element. */
  area: Readonly<ShallowRef<HTMLElement | null>>;
  /** The content inside it, whose growth is followed. */
  column: Readonly<ShallowRef<HTMLElement | null>>;
  /** How near the end, in pixels, still counts as resting at the end. */
  threshold?: number;
}

/** Starts at the end and follows growing content only while the reader rests at (or near) the end. */
export function useAutoScroll({ area, column, threshold = 100 }: AutoScrollOptions) {
  let following = true;
  let lastTop = 0;
  let lastHeight = 0;
  const holds = createHolds();

  function scrollToBottom(behavior: ScrollBehavior = "instant"): void {
    area.value?.scrollTo({ top: area.value.scrollHeight, behavior });
  }

  // Only the reader moves the view up: content that grows before the event of our own scroll to the
  // end arrives leaves the view further than the threshold from the end, and must not count as leaving.
  // Content that shrank pulls the view up by itself; a move up no further than the content shrank is
  // not taken as the reader's. One further is, though the content changed meanwhile (a message
  // above formatted as the reader scrolls away).
  function noteScroll(): void {
    const element = area.value;
    if (element === null) return;
    const fromEnd = element.scrollHeight - element.scrollTop - element.clientHeight;
    if (fromEnd <= threshold) following = true;
    else if (lastTop - element.scrollTop > Math.max(0, lastHeight - element.scrollHeight)) following = false;
    lastTop = element.scrollTop;
    lastHeight = element.scrollHeight;
  }
  useEventListener(area, "scroll", noteScroll);

  useResizeObserver([column, area], () => {
    if (following && !holds.isHeld()) scrollToBottom();
  });

  /** Keeps growing content from pulling the view to the end while the page moves it elsewhere. */
  function holdPosition(): () => void {
    return holds.hold();
  }

  onMounted(() => {
    scrollToBottom();
  });

  // `noteScroll`: for a change of the content that may pull the view to the end before the event of
  // the reader's scroll away from it arrives.
  return { scrollToBottom, holdPosition, isFollowing: () => following, noteScroll };
}
