let resolveShown: () => void = () => undefined;

/**
 * Settles in the frame that paints the first page. Start-up work that the first page does not need
 * waits for it, so that it does not compete with that page for the page's one thread.
 */
export const firstPageShown = new Promise<void>((resolve) => {
  resolveShown = resolve;
});

/** Called once the first page is ready; marks the frame that paints it (the start-up benchmark reads the mark). */
export function showFirstPage(): void {
  requestAnimationFrame(() => {
    performance.mark("calvora:first-page");
    resolveShown();
  });
}
