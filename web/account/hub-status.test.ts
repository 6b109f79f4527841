import { describe, expect, it } from "vitest";
import { nextTick, ref } from "vue";
import type { HubAccount } from "./hub-schemas";
import { memberSince, planLabel, usageBarPercent, usageColour, usageText, useHubStatus } from "./hub-status";

const account: HubAccount = {
  username: "reader",
  email: "reader@example.com",
  emailVerified: false,
  createdAt: "2025-01-05T12:00:00.000Z",
  inferencePlan: { tier: "premium" },
};

describe("usage display", () => {
  it.each([
    [69.999, "70.00%", 69.999, "primary"],
    [70, "70.00%", 70, "warning"],
    [89.99, "89.99%", 89.99, "warning"],
    [90, "90.00%", 90, "error"],
    [123.4, "123.40%", 100, "error"],
    [-5, "-5.00%", 0, "primary"],
  ])("%d shows %s, fills %d%% in %s", (usagePercent, text, width, colour) => {
    expect(usageText({ usagePercent })).toBe(text);
    expect(usageBarPercent({ usagePercent })).toBe(width);
    expect(usageColour({ usagePercent })).toBe(colour);
  });

  it("no usage shows 0.00% and an empty bar", () => {
    expect([usageText(null), usageBarPercent(null), usageColour(null)]).toEqual(["0.00%", 0, "primary"]);
  });
});

describe("account tiles", () => {
  it.each([
    [account, "Premium"],
    [{ ...account, inferencePlan: { tier: "basic" as const } }, "Basic"],
    [null, "Free"],
  ])("plan %#", (value, label) => {
    expect(planLabel(value)).toBe(label);
  });

  it.each([
    [account, "Jan 5, 2025"],
    [{ ...account, createdAt: "" }, "Unknown"],
    [{ ...account, createdAt: "not a date" }, "Unknown"],
    [null, "Unknown"],
  ])("member since %#", (value, text) => {
    expect(memberSince(value, "en-US")).toBe(text);
  });
});

describe("useHubStatus", () => {
  const failing = (message: string) => () => Promise.reject(new Error(message));

  it("a failing usage call keeps the account and reports the usage alone", async () => {
    const status = useHubStatus({ isLoggedIn: () => true, fetchAccount: async () => account, fetchUsage: failing("Usage down") });
    await status.loadHubStatus();
    expect(status.account.value).toEqual(account);
    expect(status.usage.value).toBeNull();
    expect([status.accountError.value, status.usageError.value, status.loading.value]).toEqual(["", "Usage down", false]);
  });

  it("a failing account call drops both and asks nothing more", async () => {
    let usageCalls = 0;
    const status = useHubStatus({
      isLoggedIn: () => true,
      fetchAccount: () => Promise.reject({}),
      fetchUsage: async () => {
        usageCalls += 1;
        return { usagePercent: 1 };
      },
    });
    await status.loadHubStatus();
    expect([status.account.value, status.usage.value, status.accountError.value, usageCalls]).toEqual([
      null,
      null,
      "Failed to read Hub account.",
      0,
    ]);
  });

  it("loads when the session arrives, clears when it goes, and does nothing while signed out", async () => {
    const loggedIn = ref(false);
    let calls = 0;
    const status = useHubStatus({
      isLoggedIn: () => loggedIn.value,
      fetchAccount: async () => {
        calls += 1;
        return account;
      },
      fetchUsage: failing(""),
    });
    await status.loadHubStatus();
    expect(calls).toBe(0);

    loggedIn.value = true;
    await nextTick();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect([calls, status.account.value?.username, status.usageError.value]).toEqual([1, "reader", "Failed to read Hub usage."]);

    loggedIn.value = false;
    await nextTick();
    expect([status.account.value, status.usage.value, status.accountError.value, status.usageError.value]).toEqual([null, null, "", ""]);
  });
});
