import { APP_VERSION } from "../app-version";
import { apiUrl } from "./hub-api";

export const FEEDBACK_CATEGORIES = [
  { label: "No category", value: "" },
  { label: "General", value: "general" },
  { label: "Bug report", value: "bug" },
  { label: "Feature request / Suggestion", value: "feature" },
  { label: "Other", value: "other" },
] as const;

export type FeedbackCategory = Exclude<(typeof FEEDBACK_CATEGORIES)[number]["value"], "">;

export interface FeedbackForm {
  message: string;
  category: FeedbackCategory | "";
  rating: number | null;
}

/** The report as sent; its members keep this order on the wire. */
export interface FeedbackReport {
  message: string;
  category: FeedbackCategory | null;
  rating: number | null;
  appVersion: string;
  installId: string;
}

export function canSendFeedback(form: FeedbackForm): boolean {
  return form.message.trim() !== "";
}

export function buildFeedbackReport(form: FeedbackForm, installId: string): FeedbackReport {
  return {
    message: form.message.trim(),
    category: form.category === "" ? null : form.category,
    rating: form.rating,
    appVersion: APP_VERSION,
    installId,
  };
}

/** Sends the report without any sign-in; a refusal fails with the status. */
export async function sendFeedback(report: FeedbackReport): Promise<void> {
  const response = await fetch(apiUrl("/feedback"), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(report),
  });
  if (!response.ok) throw new Error(`The server returned ${response.status}`);
}
