import { afterEach, describe, expect, it, vi } from "vitest";
import { readPresetKey, savePresetKey } from "./connections/preset-keys";
import { deleteCredential, getCredential, setCredential } from "./credentials";

// The credential store is a system service that only the running program reaches (the end-to-end
// tests use it through the Secret Service); this stand-in answers the three host commands as the
// host does, keeping entries apart by kind and refusing what the host refuses.
const host = vi.hoisted(() => ({
  entries: new Map<string, string>(),
  calls: [] as { command: string; args: unknown }[],
  unavailable: false,
}));

vi.mock("./bridge", () => ({
  invoke: async (command: string, args: Record<string, unknown>) => {
    host.calls.push({ command, args });
    if (host.unavailable) throw "The system credential store is not available: no Secret Service";
    const { kind, name, value } = args;
    if (kind !== "preset" && kind !== "account") {
      throw `invalid args \`kind\` for command \`${command}\`: expected "preset" or "account"`;
    }
    if (typeof name !== "string" || name === "") {
      throw `invalid args \`name\` for command \`${command}\`: expected a non-empty name`;
    }
    const key = `${kind}\u0000${name}`;
    switch (command) {
      case "read_credential":
        return host.entries.get(key) ?? null;
      case "write_credential":
        if (typeof value !== "string") throw `command ${command} missing required key value`;
        host.entries.set(key, value);
        return null;
      case "remove_credential":
        host.entries.delete(key);
        return null;
    }
    throw `Command ${command} not found`;
  },
}));

afterEach(() => {
  host.entries.clear();
  host.calls.length = 0;
  host.unavailable = false;
});

describe("credentials", () => {
  it("write, read back and remove one entry per kind and name", async () => {
    expect(await getCredential("account", "bearer_token")).toBeNull();
    await setCredential("account", "bearer_token", "session-secret");
    await setCredential("preset", "bearer_token", "preset-key");
    expect(await getCredential("account", "bearer_token")).toBe("session-secret");
    expect(await getCredential("preset", "bearer_token")).toBe("preset-key");

    await setCredential("preset", "bearer_token", "");
    expect(await getCredential("preset", "bearer_token")).toBe("");

    await deleteCredential("preset", "bearer_token");
    await deleteCredential("preset", "bearer_token");
    expect(await getCredential("preset", "bearer_token")).toBeNull();
    expect(await getCredential("account", "bearer_token")).toBe("session-secret");
    expect(host.calls.map(({ command }) => command)).not.toContain("plugin:log|log");
  });

  it("reject with the host's text unchanged", async () => {
    host.unavailable = true;
    const text = "The system credential store is not available: no Secret Service";
    await expect(getCredential("preset", "p1234567")).rejects.toBe(text);
    await expect(setCredential("preset", "p1234567", "k")).rejects.toBe(text);
    await expect(deleteCredential("preset", "p1234567")).rejects.toBe(text);
  });

  it("keep preset keys under the preset kind, apart from an account credential of the same name", async () => {
    await setCredential("account", "bearer_token", "session-secret");
    await savePresetKey("bearer_token", "preset-key");
    expect(await readPresetKey({ id: "bearer_token", generationKey: null })).toBe("preset-key");
    expect(await getCredential("account", "bearer_token")).toBe("session-secret");
    // A preset saved without key removes an entry that may never have been stored.
    await savePresetKey("never000", undefined);
    await savePresetKey("bearer_token", "");
    expect(await getCredential("preset", "bearer_token")).toBeNull();
    expect(await getCredential("account", "bearer_token")).toBe("session-secret");
  });
});
