import { useResizeObserver, useScroll } from "@vueuse/core";
import { onMounted, type ShallowRef } from "vue";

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
  const { arrivedState, measure } = useScroll(area, { offset: { bottom: threshold } });

  function scrollToBottom(behavior: ScrollBehavior = "instant"): void {
    area.value?.scrollTo({ top: area.value.scrollHeight, behavior });
  }

  useResizeObserver([column, area], () => {
    if (arrivedState.bottom) scrollToBottom();
  });

  onMounted(() => {
    measure();
    scrollToBottom();
  });

  return { scrollToBottom };
}
