import { describe, expect, it } from "vitest";
import { createSaveQueue, SESSION_CLOSED, settledSaves, type SaveScope } from "./save-queue";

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

  describe("parts of a record", () => {
    /** A record of named parts whose writes are logged with their scope, start time and contents. */
    function partStore(key: string, intervalMs = 40) {
      const record: Record<string, string> = { reply: "", other: "" };
      const writes: { scope: string; at: number; record: Record<string, string> }[] = [];
      let failWhole = false;
      const queue = createSaveQueue<string>(
        key,
        async (scope: SaveScope<string>) => {
          writes.push({ scope: scope.whole ? "whole" : scope.part, at: performance.now(), record: { ...record } });
          if (scope.whole && failWhole) throw new Error("disk full");
          await pause(2);
        },
        { intervalMs, now: () => performance.now() },
      );
      return { record, writes, queue, failWholeWrites: (fail: boolean) => (failWhole = fail) };
    }

    it("joins a fast stream's parts into writes of that part, one per interval, each with the latest text", async () => {
      const { record, writes, queue } = partStore("stream");
      let last: Promise<void> | undefined;
      for (let part = 1; part <= 60; part += 1) {
        record.reply += "x";
        last = queue.savePart("reply");
        await pause(3);
      }
      await last;
      expect(writes.every((write) => write.scope === "reply")).toBe(true);
      // At 3 ms a part, 60 parts take at least 180 ms: a handful of writes, never one per part.
      expect(writes.length).toBeLessThan(15);
      for (let index = 1; index < writes.length; index += 1) {
        expect(writes[index]!.at - writes[index - 1]!.at).toBeGreaterThanOrEqual(39);
      }
      expect(writes.at(-1)!.record.reply).toBe("x".repeat(60));
    });

    it.each([
      ["a save of the whole", (queue: ReturnType<typeof partStore>["queue"]) => queue.save(), true],
      ["a change to another part", (queue: ReturnType<typeof partStore>["queue"]) => queue.savePart("other"), false],
    ])("turns a waiting part write into a write of the whole on %s", async (name, second, atOnce) => {
      const { record, writes, queue } = partStore(`widen ${name}`, 1000);
      await queue.savePart("reply");
      record.reply = "late";
      const started = performance.now();
      const waiting = queue.savePart("reply");
      record.other = "changed";
      await Promise.all([waiting, second(queue)]);
      expect(writes.map((write) => write.scope)).toEqual(["reply", "whole"]);
      expect(writes[1]!.record).toEqual({ reply: "late", other: "changed" });
      // Only a save of the whole cuts the interval short.
      expect(performance.now() - started < 900).toBe(atOnce);
    });

    it("writes the whole again after a failed write of it, before any part alone", async () => {
      const { writes, queue, failWholeWrites } = partStore("owed", 10);
      failWholeWrites(true);
      await expect(queue.save()).rejects.toThrow("disk full");
      failWholeWrites(false);
      await queue.savePart("reply");
      await queue.savePart("reply");
      expect(writes.map((write) => write.scope)).toEqual(["whole", "whole", "reply"]);
    });

    it.each(["flush", "dispose", "settledSaves"] as const)("%s writes a waiting part at once", async (end) => {
      const { record, writes, queue } = partStore(`end ${end}`, 5000);
      await queue.savePart("reply");
      record.reply = "last words";
      void queue.savePart("reply");
      const started = performance.now();
      await (end === "settledSaves" ? settledSaves(`end ${end}`) : queue[end]());
      expect(performance.now() - started).toBeLessThan(2000);
      expect(writes.at(-1)!.record.reply).toBe("last words");
    });
  });
});
