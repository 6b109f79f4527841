import { describe, expect, it } from "vitest";
import { packageFileName } from "./package-file-name";

describe("packageFileName", () => {
  it.each([
    ["Nyx the Mechanic!", "nyx_the_mechanic_.rpkg"],
    ["Zoë", "zo_.rpkg"],
    ["Rocket 🚀", "rocket___.rpkg"],
    ["ABC-def_09", "abc_def_09.rpkg"],
    ["", ".rpkg"],
    ["../../etc/passwd", "______etc_passwd.rpkg"],
  ])("names %j %s", (name, fileName) => {
    expect(packageFileName(name)).toBe(fileName);
  });
});
