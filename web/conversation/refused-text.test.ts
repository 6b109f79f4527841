import { describe, expect, it } from "vitest";
import { keepsRefusedText, messageIds } from "./refused-text";

describe("keepsRefusedText", () => {
  const before = messageIds([{ id: "a" }, { id: "b" }]);
  it.each([
    { name: "nothing was stored", messages: [{ id: "a" }, { id: "b" }], composer: "", keeps: true },
    { name: "a message was deleted meanwhile", messages: [{ id: "a" }], composer: "", keeps: true },
    { name: "a new message was stored", messages: [{ id: "a" }, { id: "b" }, { id: "c" }], composer: "", keeps: false },
    { name: "new text was typed meanwhile", messages: [{ id: "a" }, { id: "b" }], composer: "Later", keeps: false },
  ])("when $name: $keeps", ({ messages, composer, keeps }) => {
    expect(keepsRefusedText(before, messages, composer)).toBe(keeps);
  });
});
