import { describe, expect, it } from "vitest";
import { createSaveQueue, SESSION_CLOSED, settledSaves } from "./save-queue";

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** A record and a store whose writes take longer the earlier they start, as a reordering wire would. */
function slowStore(key: string) {
  const record = { version: 0 };
  const stored: number[] = [];
  let running = 0;
  let overlapped = false;
  let delay = 30;
  const queue = createSaveQueue(key, async () => {
    const snapshot = record.version;
    running += 1;
    overlapped ||= running > 1;
    await pause((delay = Math.max(delay - 5, 0)));
    stored.push(snapshot);
    running -= 1;
  });
  return { record, stored, queue, overlapped: () => overlapped };
}

describe("save queue", () => {
  it("writes one at a time, each with the latest state, so the newest state lands last", async () => {
    const { record, stored, queue, overlapped } = slowStore("ordered");
    const saves: Promise<void>[] = [];
    for (let version = 1; version <= 6; version += 1) {
      record.version = version;
      saves.push(queue.save());
      if (version % 2 === 0) await pause(1);
    }
    await Promise.all(saves);
    expect(overlapped()).toBe(false);
    expect(stored.at(-1)).toBe(6);
    expect(stored).toEqual([...stored].sort((a, b) => a - b));
  });

  it("fails the saves that joined a failed write and lets the next save write again", async () => {
    let fail = true;
    const writes: boolean[] = [];
    const queue = createSaveQueue("failing", async () => {
      writes.push(fail);
      if (fail) throw new Error("disk full");
    });
    const first = queue.save();
    const joined = queue.save();
    await expect(first).rejects.toThrow("disk full");
    await expect(joined).rejects.toThrow("disk full");
    fail = false;
    await expect(queue.save()).resolves.toBeUndefined();
    expect(writes).toEqual([true, false]);
  });

  it("refuses saves after dispose, and a new queue of the same record waits for the old one's writes", async () => {
    const old = slowStore("shared");
    old.record.version = 1;
    const pending = old.queue.save();
    const disposed = old.queue.dispose();
    await expect(old.queue.save()).rejects.toThrow(SESSION_CLOSED);

    const order: string[] = [];
    void pending.then(() => order.push("old write"));
    const fresh = createSaveQueue("shared", async () => {
      order.push("new write");
    });
    await fresh.save();
    await disposed;
    expect(order).toEqual(["old write", "new write"]);
    await expect(settledSaves("shared")).resolves.toBeUndefined();
  });
});
