import { describe, expect, it } from "vitest";
import { endSession, isNewestSession, registerSession, trackedChatCount } from "./session-registry";

describe("session registry", () => {
  it("knows the newest session of a chat and forgets the chat with its last session, whatever the order", () => {
    const before = trackedChatCount();
    const older = registerSession("chat-a");
    const newer = registerSession("chat-a");
    const other = registerSession("chat-b");
    expect([isNewestSession("chat-a", older), isNewestSession("chat-a", newer), isNewestSession("chat-b", other)]).toEqual([false, true, true]);

    endSession("chat-a", newer);
    // The older one may still be writing a summary; it stays outdated.
    expect(isNewestSession("chat-a", older)).toBe(false);
    endSession("chat-a", older);
    endSession("chat-b", other);
    endSession("chat-b", other);
    expect(trackedChatCount()).toBe(before);
  });
});
