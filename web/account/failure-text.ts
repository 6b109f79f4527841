/** A failure's own message (also a thrown text), or `fallback` when it carries none. */
export function failureText(error: unknown, fallback: string): string {
  if (typeof error === "string" && error !== "") return error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : fallback;
}
