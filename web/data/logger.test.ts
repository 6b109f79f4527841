import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SqlHostStandin, useSqlHostStandin } from "../test-support/sql-host-standin";
import { logger } from "./logger";

vi.mock("../bridge", async () => (await import("../test-support/sql-host-standin")).standinBridge);

let host: SqlHostStandin;

beforeEach(() => {
  host = new SqlHostStandin();
  useSqlHostStandin(host);
});

afterEach(() => {
  host.dispose();
  vi.restoreAllMocks();
});

async function delivered(count: number) {
  await vi.waitFor(() => expect(host.logRecords).toHaveLength(count));
  return host.logRecords;
}

describe("logger", () => {
  it.each([
    { operation: "debug", level: 2 },
    { operation: "info", level: 3 },
    { operation: "warn", level: 4 },
    { operation: "error", level: 5 },
  ] as const)("sends $operation at host level $level", async ({ operation, level }) => {
    logger[operation]("Creating default user character");
    const [record] = await delivered(1);
    expect(record).toMatchObject({ level, message: '["Creating default user character"]' });
  });

  it.each([
    { args: [], message: "[]" },
    { args: [new Error("boom")], message: '["boom"]' },
    { args: ["Failed to save", new TypeError("bad")], message: '["Failed to save","bad"]' },
    { args: [{ nested: [new Error("deep")] }, 2, null], message: '[{"nested":["deep"]},2,null]' },
    { args: [1n, "big"], message: "1 big" },
  ])("writes $args as $message", async ({ args, message }) => {
    logger.warn(...args);
    const [record] = await delivered(1);
    expect(record.message).toBe(message);
  });

  it("falls back to the arguments as text when they cannot be written as JSON", async () => {
    const circular: Record<string, unknown> = { name: "loop" };
    circular.self = circular;
    logger.error("state", circular);
    const [record] = await delivered(1);
    expect(record.message).toBe("state [object Object]");
  });

  it("names the caller's location", async () => {
    logger.info("here");
    const [record] = await delivered(1);
    expect(record.location).toContain("logger.test.ts");
  });

  it("neither throws, waits nor writes to the console when the host refuses", async () => {
    useSqlHostStandin(undefined);
    const console = vi.spyOn(globalThis.console, "error");
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      expect(logger.error("lost")).toBeUndefined();
      await new Promise((resolve) => setTimeout(resolve, 10));
    } finally {
      process.off("unhandledRejection", unhandled);
    }
    expect(unhandled).not.toHaveBeenCalled();
    expect(console).not.toHaveBeenCalled();
  });
});
