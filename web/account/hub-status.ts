import { ref, watch, type Ref } from "vue";
import { failureText } from "../app-errors";
import type { HubAccount, HubUsage } from "./hub-schemas";

export type UsageColour = "primary" | "warning" | "error";

/** The usage as shown: two decimals and "%", 0 when there is none. */
export function usageText(usage: HubUsage | null): string {
  return `${(usage?.usagePercent ?? 0).toFixed(2)}%`;
}

/** The filled share of the bar in per cent of its width. */
export function usageBarPercent(usage: HubUsage | null): number {
  return Math.min(100, Math.max(0, usage?.usagePercent ?? 0));
}

export function usageColour(usage: HubUsage | null): UsageColour {
  const percent = usage?.usagePercent ?? 0;
  if (percent >= 90) return "error";
  if (percent >= 70) return "warning";
  return "primary";
}

export function planLabel(account: HubAccount | null): string {
  const tier = account?.inferencePlan.tier ?? "free";
  return tier.charAt(0).toUpperCase() + tier.slice(1);
}

/** The sign-up date in the user's locale (as in "Jan 5, 2025"), or "Unknown". */
export function memberSince(account: HubAccount | null, locale?: string): string {
  const date = new Date(account?.createdAt ?? "");
  if (!account?.createdAt || Number.isNaN(date.getTime())) return "Unknown";
  return new Intl.DateTimeFormat(locale, { month: "short", day: "numeric", year: "numeric" }).format(date);
}

export interface HubStatusOptions {
  isLoggedIn: () => boolean;
  fetchAccount: () => Promise<HubAccount>;
  fetchUsage: () => Promise<HubUsage>;
}

export interface HubStatus {
  account: Ref<HubAccount | null>;
  usage: Ref<HubUsage | null>;
  loading: Ref<boolean>;
  accountError: Ref<string>;
  usageError: Ref<string>;
  loadHubStatus: () => Promise<void>;
}

/** The account and usage of the hub page: loaded while signed in, cleared on sign-out. */
export function useHubStatus(options: HubStatusOptions): HubStatus {
  const account = ref<HubAccount | null>(null);
  const usage = ref<HubUsage | null>(null);
  const loading = ref(false);
  const accountError = ref("");
  const usageError = ref("");

  async function loadHubStatus(): Promise<void> {
    if (!options.isLoggedIn()) return;
    loading.value = true;
    accountError.value = "";
    usageError.value = "";
    try {
      account.value = await options.fetchAccount();
    } catch (error) {
      account.value = null;
      usage.value = null;
      accountError.value = failureText(error, "Failed to read Hub account.");
      loading.value = false;
      return;
    }
    try {
      usage.value = await options.fetchUsage();
    } catch (error) {
      usage.value = null;
      usageError.value = failureText(error, "Failed to read Hub usage.");
    }
    loading.value = false;
  }

  watch(options.isLoggedIn, (loggedIn) => {
    if (loggedIn) {
      void loadHubStatus();
      return;
    }
    account.value = null;
    usage.value = null;
    accountError.value = "";
    usageError.value = "";
  });

  return { account, usage, loading, accountError, usageError, loadHubStatus };
}
