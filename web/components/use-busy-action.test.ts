import { describe, expect, it } from "vitest";
import { useBusyAction } from "./use-busy-action";

describe("busy action", () => {
  it("runs once while busy, is free again after the action ended or failed, and passes on its failure", async () => {
    const calls: string[] = [];
    let finish: () => void = () => undefined;
    let fail = false;
    const { busy, run } = useBusyAction(async (name: string) => {
      calls.push(name);
      await new Promise<void>((resolve) => (finish = resolve));
      if (fail) throw new Error("Save failed");
    });

    const first = run("first");
    expect(busy.value).toBe(true);
    await run("second");
    finish();
    await first;
    expect([calls, busy.value]).toEqual([["first"], false]);

    fail = true;
    const third = run("third");
    finish();
    await expect(third).rejects.toThrow("Save failed");
    expect([calls, busy.value]).toEqual([["first", "third"], false]);
  });
});
