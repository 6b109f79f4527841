import { describe, expect, it } from "vitest";
import { messageBlocks } from "./message-blocks";

const ids = (count: number, from = 0) => Array.from({ length: count }, (_, index) => ({ id: `m${from + index}` }));
const shape = (blocks: ReturnType<typeof messageBlocks<{ id: string }>>) =>
  blocks.map((block) => ({ key: block.key, ids: block.messages.map((message) => message.id).join(" "), keptFrom: block.keptFrom, lastAt: block.lastAt }));

describe("message blocks", () => {
  it.each([
    { case: "no message", count: 0, kept: 2, expected: [] },
    { case: "fewer than a block", count: 3, kept: 2, expected: [{ key: 0, ids: "m0 m1 m2", keptFrom: 1, lastAt: 2 }] },
    {
      case: "kept messages across a block border",
      count: 7,
      kept: 3,
      expected: [
        { key: 0, ids: "m0 m1 m2", keptFrom: 3, lastAt: -1 },
        { key: 1, ids: "m3 m4 m5", keptFrom: 1, lastAt: -1 },
        { key: 2, ids: "m6", keptFrom: 0, lastAt: 0 },
      ],
    },
    {
      case: "more kept than there are messages",
      count: 4,
      kept: 20,
      expected: [
        { key: 0, ids: "m0 m1 m2", keptFrom: 0, lastAt: -1 },
        { key: 1, ids: "m3", keptFrom: 0, lastAt: 0 },
      ],
    },
  ])("splits $case into blocks that tell which messages are kept and which is last", ({ count, kept, expected }) => {
    expect(shape(messageBlocks(ids(count), kept, [], 3))).toEqual(expected);
  });

  it("keeps the blocks before the end as they were when a message is added at the end", () => {
    const messages = ids(7);
    const before = messageBlocks(messages, 1, [], 3);
    const after = messageBlocks([...messages, ...ids(1, 7)], 1, before, 3);
    expect(after[0]).toBe(before[0]);
    expect(after[1]).toBe(before[1]);
    expect(shape(after).at(-1)).toEqual({ key: 2, ids: "m6 m7", keptFrom: 1, lastAt: 1 });
  });

  it("keeps the messages of a block whose flags alone changed, and redraws the blocks after a removed message", () => {
    const messages = ids(9);
    const before = messageBlocks(messages, 4, [], 3);
    const after = messageBlocks([...messages.slice(0, 4), ...messages.slice(5)], 4, before, 3);
    expect(after[0]).toBe(before[0]);
    expect(after[1]!.messages).not.toBe(before[1]!.messages);
    expect(shape(after).map((block) => block.ids)).toEqual(["m0 m1 m2", "m3 m5 m6", "m7 m8"]);

    const shorter = messageBlocks(messages, 1, before, 3);
    expect(shorter[1]!.messages).toBe(before[1]!.messages);
    expect(shorter[1]!.keptFrom).toBe(3);
  });
});
