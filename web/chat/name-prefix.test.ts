import { describe, expect, it } from "vitest";
import { stripNamePrefix } from "./name-prefix";

describe("stripNamePrefix", () => {
  it.each([
    { name: "Ann", text: "Ann: Hello", expected: "Hello" },
    { name: "Ann", text: "Hi\nann : there", expected: "Hi\nthere" },
    { name: "Ann", text: "Ann:Ann: Hi", expected: "Hi" },
    { name: "Ann", text: "Hi Ann: there", expected: "Hi Ann: there" },
    { name: "Ann", text: "Ann: Hello\nANN: again", expected: "Hello\nagain" },
    { name: "Ann", text: "Bob: Hello", expected: "Bob: Hello" },
    { name: "Ann", text: " Ann: Hello", expected: " Ann: Hello" },
    { name: "Ann", text: "Ann:\n\n  Hello", expected: "Hello" },
    { name: "A.B", text: "A.B: yes", expected: "yes" },
    { name: "A.B", text: "AxB: no", expected: "AxB: no" },
    { name: "(Dr) *Who?*", text: "(dr) *who?*: hi", expected: "hi" },
    { name: "C:\\x[1]$", text: "C:\\x[1]$: path", expected: "path" },
  ])("$name strips '$text'", ({ name, text, expected }) => {
    expect(stripNamePrefix(text, name)).toBe(expected);
  });

  it("removes a prefix split over stream parts once its last piece arrives", () => {
    let buffer = "";
    const shown = ["An", "n:", " Hi"].map((part) => (buffer = stripNamePrefix(buffer + part, "Ann")).trim());
    expect(shown).toEqual(["An", "", "Hi"]);
  });

  it("removes a prefix that appears again at the start of the stripped buffer at the next part", () => {
    let buffer = stripNamePrefix("Ann: ", "Ann");
    buffer = stripNamePrefix(buffer + "Ann: Hey", "Ann");
    expect(buffer).toBe("Hey");
  });
});
