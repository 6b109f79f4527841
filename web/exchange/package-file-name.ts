/**
 * The proposed file name of an exported package: every UTF-16 unit that is not an ASCII letter or
 * digit becomes "_" (so one emoji, two units, gives "__"), lower-cased, with ".rpkg".
 */
export function packageFileName(name: string): string {
  return `${name.replace(/[^a-zA-Z0-9]/g, "_").toLowerCase()}.rpkg`;
}
