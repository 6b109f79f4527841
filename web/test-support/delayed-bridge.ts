import { standinBridge } from "./sql-host-standin";

/**
 * Holds back the next database writes, one delay (ms) each, so a test can look at a page mid-run or
 * check that two writes in flight at once would not land out of order.
 */
export const executeDelays: number[] = [];

/** The bridge of a page test: the SQL stand-in, with the writes held back as `executeDelays` asks. */
export const delayedBridge = {
  async invoke(command: string, args?: unknown): Promise<unknown> {
    const delay = command === "plugin:sql|execute" ? executeDelays.shift() : undefined;
    if (delay !== undefined) await new Promise((resolve) => setTimeout(resolve, delay));
    return standinBridge.invoke(command, args);
  },
};
