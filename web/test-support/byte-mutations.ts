import fc from "fast-check";

/** Copies of `seed` cut anywhere, grown by a short tail and with a few bytes changed. */
export function mutatedBytes(seed: Uint8Array): fc.Arbitrary<Uint8Array> {
  return fc
    .record({
      flips: fc.array(fc.tuple(fc.nat(seed.length - 1), fc.integer({ min: 0, max: 255 })), { maxLength: 8 }),
      cut: fc.nat(seed.length),
      tail: fc.uint8Array({ maxLength: 32 }),
    })
    .map(({ flips, cut, tail }) => {
      const bytes = Uint8Array.from([...seed.subarray(0, cut), ...tail]);
      for (const [at, value] of flips) if (at < bytes.length) bytes[at] = value;
      return bytes;
    });
}
