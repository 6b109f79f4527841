import type { MessageMeta } from "../data/schema";

/** The lines of a message's information card; the position counts from 0. */
export function instructInfoLines(meta: MessageMeta, position: number): string[] {
  return [`#${position + 1}`, meta.model ?? "", `Time: ${meta.timeTaken?.toFixed(2) ?? ""}s`];
}
