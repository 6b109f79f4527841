function escapeName(name: string): string {
  return name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/**
 * Drops "<name>:" prefixes (repeated, any letter case) at the start of the text and after each line
 * feed. Applied to the whole buffer after every part, so a prefix split over parts goes once whole.
 */
export function stripNamePrefix(text: string, name: string): string {
  const pattern = new RegExp(`(^|\\n)(?:${escapeName(name)}\\s*:)+\\s*`, "gi");
  return text.replace(pattern, "$1");
}
