export const SESSION_CLOSED = "This chat was closed; the change was not saved";

/** Least time between two writes of a streaming reply: all a crash can lose is what came since. */
export const PART_SAVE_INTERVAL_MS = 250;

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The last write of each record, across every queue that ever wrote it. */
const tails = new Map<string, Promise<void>>();

/** Cuts short the interval of a record's write that waits for one, for those who wait for it. */
const hurries = new Map<string, () => void>();

/** What a write must store: the whole record, or only one part of it that alone has changed. */
export type SaveScope<TPart> = { whole: true } | { whole: false; part: TPart };

const WHOLE = { whole: true } as const;

export interface SaveQueue<TPart = never> {
  /** Settles once a write of the whole record that started after this call has finished (and fails with that write). */
  save(): Promise<void>;
  /**
   * Stores a change to `part` alone, as the parts of a streaming reply make: it joins the next
   * write, which starts no sooner than the interval after the one before, so a fast stream costs a
   * few writes a second whatever its rate.
   */
  savePart(part: TPart): Promise<void>;
  /** Starts at once the write asked for, if one waits for its interval; settles when the record's writes have (as `settledSaves` does). */
  flush(): Promise<void>;
  /** Refuses later saves and writes at once the ones already asked for. */
  dispose(): Promise<void>;
}

export interface SaveQueueOptions {
  intervalMs?: number;
  now?: () => number;
  setTimer?: (handler: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

/**
 * Waits until every write of the record asked for so far has finished, failed or not; one that
 * waits for its interval starts at once, as someone now waits for it.
 */
export function settledSaves(key: string): Promise<void> {
  hurries.get(key)?.();
  return tails.get(key) ?? Promise.resolve();
}

interface Waiting<TPart> {
  run: Promise<void>;
  scope: SaveScope<TPart>;
  /** Ends the wait for the interval. */
  hurry: () => void;
}

/**
 * One writer per record at a time. `write` reads the record as it is when the write starts, so
 * saves asked for while a write runs join one later write, and an older state can never land after
 * a newer one. Queues for the same key (an old and a new session of one chat) share one order.
 */
export function createSaveQueue<TPart = never>(
  key: string,
  write: (scope: SaveScope<TPart>) => Promise<void>,
  {
    intervalMs = PART_SAVE_INTERVAL_MS,
    now = () => Date.now(),
    setTimer = (handler, ms) => setTimeout(handler, ms),
    clearTimer = (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  }: SaveQueueOptions = {},
): SaveQueue<TPart> {
  let waiting: Waiting<TPart> | undefined;
  let lastStart = -Infinity;
  // A failed write of the whole record is owed until one succeeds: writing parts alone meanwhile
  // would leave the other changes out of the store.
  let wholeOwed = false;
  let disposed = false;

  function enqueue(scope: SaveScope<TPart>, delayMs: number): Waiting<TPart> {
    const previous = settledSaves(key);
    let hurry: () => void = () => undefined;
    const interval =
      delayMs <= 0
        ? Promise.resolve()
        : new Promise<void>((resolve) => {
            const timer = setTimer(resolve, delayMs);
            hurry = () => {
              clearTimer(timer);
              resolve();
            };
            hurries.set(key, hurry);
          });
    const entry: Waiting<TPart> = { run: Promise.resolve(), scope, hurry: () => hurry() };
    // The write waits one turn of the event loop, so work already received (the parts of a
    // streaming reply that arrived together) is applied first and goes out in the same write.
    entry.run = previous
      .then(() => interval)
      .then(nextTurn)
      .then(async () => {
        if (waiting === entry) waiting = undefined;
        if (hurries.get(key) === hurry) hurries.delete(key);
        lastStart = now();
        const scope = wholeOwed ? WHOLE : entry.scope;
        try {
          await write(scope);
          if (scope.whole) wholeOwed = false;
        } catch (error) {
          if (scope.whole) wholeOwed = true;
          throw error;
        }
      });
    const settled = entry.run.then(
      () => undefined,
      () => undefined,
    );
    tails.set(key, settled);
    void settled.then(() => {
      if (tails.get(key) === settled) tails.delete(key);
    });
    return entry;
  }

  return {
    save() {
      if (disposed) return Promise.reject(new Error(SESSION_CLOSED));
      if (waiting === undefined) {
        waiting = enqueue(WHOLE, 0);
      } else {
        waiting.scope = WHOLE;
        waiting.hurry();
      }
      return waiting.run;
    },
    savePart(part) {
      if (disposed) return Promise.reject(new Error(SESSION_CLOSED));
      if (waiting === undefined) {
        waiting = enqueue({ whole: false, part }, lastStart + intervalMs - now());
      } else if (!waiting.scope.whole && waiting.scope.part !== part) {
        waiting.scope = WHOLE;
      }
      return waiting.run;
    },
    flush() {
      return settledSaves(key);
    },
    dispose() {
      disposed = true;
      return this.flush();
    },
  };
}
