import { invoke } from "../bridge";

// The host's level numbers; 1 (trace) is never sent by the page.
const LEVELS = { debug: 2, info: 3, warn: 4, error: 5 } as const;

function messageOf(args: unknown[]): string {
  try {
    return JSON.stringify(args, (_key, value: unknown) => (value instanceof Error ? value.message : value));
  } catch {
    return args.map(textOf).join(" ");
  }
}

function textOf(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

// The stack is taken inside the public operation, so its second frame is always the caller's.
function callerLocation(stack: string | undefined): string | undefined {
  const frames = (stack ?? "").split("\n").filter((line) => line.trim() !== "" && !/^\w*Error\b/.test(line));
  const caller = frames[1]?.trim().replace(/^at /, "");
  return caller === undefined || caller === "" ? undefined : caller;
}

function send(level: number, args: unknown[], stack: string | undefined): void {
  // Logging must never disturb the caller: the host call is neither awaited nor allowed to reject visibly.
  try {
    const location = callerLocation(stack);
    const record: Record<string, unknown> = { level, message: messageOf(args) };
    if (location !== undefined) {
      record.location = location;
    }
    invoke<void>("plugin:log|log", record).catch(() => undefined);
  } catch {
    // Nothing to report to: the log is the reporting channel.
  }
}

export const logger = {
  debug: (...args: unknown[]): void => send(LEVELS.debug, args, new Error().stack),
  info: (...args: unknown[]): void => send(LEVELS.info, args, new Error().stack),
  warn: (...args: unknown[]): void => send(LEVELS.warn, args, new Error().stack),
  error: (...args: unknown[]): void => send(LEVELS.error, args, new Error().stack),
};
