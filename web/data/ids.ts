const ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const ID_LENGTH = 11;
const BASE = BigInt(ALPHABET.length);

/** Writes 8 bytes, read big-endian as one unsigned number, as an 11-character base-62 identifier. */
export function encodeId(bytes: Uint8Array): string {
  let value = 0n;
  for (const byte of bytes.subarray(0, 8)) {
    value = (value << 8n) | BigInt(byte);
  }
  let digits = "";
  while (value > 0n) {
    digits = ALPHABET[Number(value % BASE)] + digits;
    value /= BASE;
  }
  return digits.padStart(ID_LENGTH, "0");
}

export function randomId(): string {
  return encodeId(crypto.getRandomValues(new Uint8Array(8)));
}
