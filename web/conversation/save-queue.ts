export const SESSION_CLOSED = "This chat was closed; the change was not saved";

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The last write of each record, across every queue that ever wrote it. */
const tails = new Map<string, Promise<void>>();

export interface SaveQueue {
  /** Settles once a write that started after this call has finished (and fails with that write). */
  save(): Promise<void>;
  /** Refuses later saves and waits for the ones already asked for. */
  dispose(): Promise<void>;
}

/** Waits until every write of the record asked for so far has finished, failed or not. */
export function settledSaves(key: string): Promise<void> {
  return tails.get(key) ?? Promise.resolve();
}

/**
 * One writer per record at a time. `write` reads the record as it is when the write starts, so
 * saves asked for while a write runs join one later write, and an older state can never land after
 * a newer one. Queues for the same key (an old and a new session of one chat) share one order.
 */
export function createSaveQueue(key: string, write: () => Promise<void>): SaveQueue {
  let waiting: Promise<void> | undefined;
  let disposed = false;

  function enqueue(): Promise<void> {
    const previous = settledSaves(key);
    // The write waits one turn of the event loop, so work already received (the parts of a
    // streaming reply that arrived together) is applied first and goes out in the same write.
    const run = previous.then(nextTurn).then(() => {
      waiting = undefined;
      return write();
    });
    const settled = run.then(
      () => undefined,
      () => undefined,
    );
    tails.set(key, settled);
    void settled.then(() => {
      if (tails.get(key) === settled) tails.delete(key);
    });
    return run;
  }

  return {
    save() {
      if (disposed) return Promise.reject(new Error(SESSION_CLOSED));
      waiting ??= enqueue();
      return waiting;
    },
    dispose() {
      disposed = true;
      return settledSaves(key);
    },
  };
}
