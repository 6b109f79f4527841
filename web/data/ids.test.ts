import { afterEach, describe, expect, it, vi } from "vitest";
import { encodeId, randomId } from "./ids";
import { insertCharacterSchema } from "./record-schemas";

afterEach(() => vi.restoreAllMocks());

describe("encodeId", () => {
  it.each([
    { bytes: [0, 0, 0, 0, 0, 0, 0, 0], id: "00000000000" },
    { bytes: [0, 0, 0, 0, 0, 0, 0, 0x3e], id: "00000000010" },
    { bytes: [0, 0, 0, 0, 0, 0, 0, 0x3d], id: "0000000000z" },
    { bytes: [1, 0, 0, 0, 0, 0, 0, 0], id: "05K1WLnfhB2" },
    { bytes: [0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff], id: "LygHa16AHYF" },
  ])("writes $bytes as $id", ({ bytes, id }) => {
    expect(encodeId(new Uint8Array(bytes))).toBe(id);
  });
});

describe("randomId", () => {
  it("reads 8 bytes from the cryptographic source, most significant first", () => {
    const source = vi.spyOn(crypto, "getRandomValues").mockImplementation((array) => {
      (array as Uint8Array).set([1, 0, 0, 0, 0, 0, 0, 0]);
      return array;
    });
    expect(randomId()).toBe("05K1WLnfhB2");
    expect((source.mock.calls[0][0] as Uint8Array).length).toBe(8);
  });

  it("issues distinct identifiers that pass the outside-identifier rule", () => {
    const ids = Array.from({ length: 500 }, randomId);
    expect(new Set(ids).size).toBe(ids.length);
    for (const id of ids) {
      expect(id).toMatch(/^[0-9A-Za-z]{11}$/);
      expect(insertCharacterSchema.shape.id.safeParse(id).success).toBe(true);
    }
  });
});
