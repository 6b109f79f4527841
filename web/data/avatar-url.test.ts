import { describe, expect, it } from "vitest";
import { decodeAvatarDataUrl, shownAvatar } from "./avatar-url";

const NOT_AN_AVATAR = 'Invalid data URL: an avatar must begin with "data:image/<type>;base64,"';
const NOT_BASE64 = "Invalid data URL: the picture is not valid Base64";
const EVERY_BYTE = Array.from({ length: 256 }, (_, i) => i);

describe("decodeAvatarDataUrl", () => {
  it.each([
    ["a WebP avatar", "data:image/webp;base64,UklGRg==", [0x52, 0x49, 0x46, 0x46]],
    ["a PNG card", "data:image/png;base64,iVBORw0KGgo=", [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]],
    ["upper-case scheme and type", "DATA:IMAGE/PNG;BASE64,AQID", [1, 2, 3]],
    ["a type with a plus sign", "data:image/svg+xml;base64,PHN2Zy8+", [...new TextEncoder().encode("<svg/>")]],
    ["Base64 without padding", "data:image/webp;base64,AQI", [1, 2]],
    ["every byte value", `data:image/png;base64,${Buffer.from(EVERY_BYTE).toString("base64")}`, EVERY_BYTE],
  ])("decodes %s", (_name, url, bytes) => {
    expect(Array.from(decodeAvatarDataUrl(url))).toEqual(bytes);
  });

  it.each([
    ["an empty text", "", NOT_AN_AVATAR],
    ["a text without comma", "garbage", NOT_AN_AVATAR],
    ["a web address", "https://example.com/avatar.png", NOT_AN_AVATAR],
    ["a local file", "file:///etc/passwd", NOT_AN_AVATAR],
    ["a blob address", "blob:calvora-app://localhost/0f0e", NOT_AN_AVATAR],
    ["a script", "javascript:alert(1)//data:image/png;base64,AAAA", NOT_AN_AVATAR],
    ["a non-image type", "data:text/html;base64,PGI+", NOT_AN_AVATAR],
    ["a type-less data URL", "data:;base64,AAAA", NOT_AN_AVATAR],
    ["a URL-encoded picture", "data:image/svg+xml,%3Csvg%2F%3E", NOT_AN_AVATAR],
    ["leading space", " data:image/png;base64,AAAA", NOT_AN_AVATAR],
    ["an empty picture", "data:image/png;base64,", "Invalid data URL"],
    ["a second comma", "data:image/png;base64,AAAA,BBBB", NOT_BASE64],
    ["characters outside Base64", "data:image/png;base64,AA@A", NOT_BASE64],
    ["a Base64 text of impossible length", "data:image/png;base64,AAAAA", NOT_BASE64],
  ])("refuses %s", (_name, url, message) => {
    expect(() => decodeAvatarDataUrl(url)).toThrow(new Error(message));
  });
});

describe("shownAvatar", () => {
  it.each([
    ["an inline picture", "data:image/webp;base64,UklGRg==", "data:image/webp;base64,UklGRg=="],
    ["a web address", "http://127.0.0.1:9/avatar.png", undefined],
    ["a local file", "file:///etc/passwd", undefined],
    ["a picture that is not Base64", "data:image/png;base64,AA@A", undefined],
    ["an empty text", "", undefined],
    ["no avatar", null, undefined],
  ])("answers %s with %s", (_name, text, shown) => {
    expect(shownAvatar(text)).toBe(shown);
  });
});
