/** Messages a block of the message column holds, but the last block. */
export const BLOCK_SIZE = 32;

/** A run of consecutive messages drawn as one block of the column, and what its messages are told by their place. */
export interface BlockOfMessages<TMessage> {
  /** The block's place in the column: the same block keeps it while messages are added at the end. */
  key: number;
  messages: readonly TMessage[];
  /** Index in the block from which messages are drawn wherever the view is (the end of the chat); the block's length if none is. */
  keptFrom: number;
  /** Index in the block of the chat's last message, or -1 if another block holds it. */
  lastAt: number;
}

function sameMessages<TMessage>(shown: readonly TMessage[] | undefined, all: readonly TMessage[], start: number, end: number): shown is readonly TMessage[] {
  if (shown?.length !== end - start) return false;
  for (let index = start; index < end; index += 1) if (shown[index - start] !== all[index]) return false;
  return true;
}

/**
 * Splits the messages into blocks of `size`, the last `kept` of them to be drawn wherever the view
 * is. A block whose messages and flags are those it had in `previous` is that same object, and one
 * whose messages alone are the same keeps their list, so that a message added at the end changes
 * the blocks at the end only, and the others are not redrawn.
 */
export function messageBlocks<TMessage>(
  messages: readonly TMessage[],
  kept: number,
  previous: readonly BlockOfMessages<TMessage>[] = [],
  size = BLOCK_SIZE,
): BlockOfMessages<TMessage>[] {
  const firstKept = messages.length - kept;
  const blocks: BlockOfMessages<TMessage>[] = [];
  for (let start = 0, key = 0; start < messages.length; start += size, key += 1) {
    const end = Math.min(start + size, messages.length);
    const keptFrom = Math.min(Math.max(firstKept - start, 0), end - start);
    const lastAt = end === messages.length ? end - start - 1 : -1;
    const before = previous[key];
    if (before !== undefined && sameMessages(before.messages, messages, start, end)) {
      blocks.push(before.keptFrom === keptFrom && before.lastAt === lastAt ? before : { key, messages: before.messages, keptFrom, lastAt });
    } else {
      blocks.push({ key, messages: messages.slice(start, end), keptFrom, lastAt });
    }
  }
  return blocks;
}
