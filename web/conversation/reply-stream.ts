import type { TextStreamPart, ToolSet } from "ai";
import type { MessageMeta } from "../data/schema";
import type { VersionedMessage } from "./message-versions";

type StreamPart = TextStreamPart<ToolSet>;
type FinishPart = Extract<StreamPart, { type: "finish" }>;

export const MESSAGE_IN_PROGRESS = "Message already in progress";

/** Whether a failure is the end of a stopped request rather than a fault. */
export function isAbort(error: unknown): boolean {
  return (error as { name?: unknown } | null)?.name === "AbortError";
}

export interface ReplyWriterOptions {
  message: VersionedMessage;
  meta: MessageMeta;
  /** When the generation started, for the times taken. */
  start: number;
  /** The text to show for all text received so far; the text itself by default. */
  shapeText?(text: string): string;
  onFinish(part: FinishPart): void;
}

/** The failure an "error" stream part stands for. */
export function generationFailure(error: unknown): Error {
  if (error instanceof Error) return error;
  if (typeof error === "string") return new Error(error);
  return new Error("Generation failed");
}

/** Writes the parts of one streamed reply into its message as they arrive. */
export function replyWriter({ message, meta, start, shapeText = (text) => text, onFinish }: ReplyWriterOptions) {
  let text = "";
  let reasoning = "";
  return (part: StreamPart): void => {
    if (part.type === "reasoning-delta") {
      reasoning += part.text;
      message.reasoning = reasoning.trim();
      meta.reasoningTimeTaken = (Date.now() - start) / 1000;
    } else if (part.type === "text-delta") {
      text = shapeText(text + part.text);
      message.content = text.trim();
      meta.timeTaken = (Date.now() - start) / 1000;
    } else if (part.type === "finish") {
      onFinish(part);
    } else if (part.type === "error") {
      throw generationFailure(part.error);
    }
  };
}
