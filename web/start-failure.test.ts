// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { showStartFailure } from "./start-failure";

describe("showStartFailure", () => {
  it.each([
    ["the host's text", "unable to open database file", "unable to open database file"],
    ["an error's message", new Error("IndexedDB is not available"), "IndexedDB is not available"],
    ["markup as literal text", "<b>bold</b>", "<b>bold</b>"],
    ["anything else as text", { code: 14 }, "[object Object]"],
  ])("shows %s in the mount element", (_case, error, expected) => {
    const mount = document.createElement("div");
    mount.innerHTML = "<span>stale</span>";
    showStartFailure(mount, error);
    expect(mount.querySelector("h1")?.textContent).toBe("Calvora could not start");
    expect(mount.querySelector("p")?.textContent).toBe(expected);
    expect(mount.querySelector("b")).toBeNull();
    expect(mount.textContent).not.toContain("stale");
  });
});
