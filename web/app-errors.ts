import { fromZodError, isZodErrorLike } from "zod-validation-error";

const validationMessageOptions = {
  issueSeparator: "\n",
  prefix: "",
  prefixSeparator: "",
  includePath: false,
};

/** A thrown value's own text: its message, or the value itself when a text was thrown. */
function ownText(error: unknown): string | undefined {
  if (error instanceof Object && "message" in error && typeof error.message === "string" && error.message !== "") {
    return error.message;
  }
  return typeof error === "string" ? error : undefined;
}

/**
 * The text the root's error toast shows for a thrown value, or undefined when it has nothing to
 * show: a validation failure one problem per line, anything else by its own text.
 */
export function errorToastText(error: unknown): string | undefined {
  return isZodErrorLike(error) ? fromZodError(error, validationMessageOptions).message : ownText(error);
}

export const UNKNOWN_ERROR = "An unknown error occurred";

/**
 * An error object's message, or `fallback` for any other thrown value: where a failure shows only
 * what an error object says, a host's refusal, which arrives as a plain text, shows the fallback.
 */
export function errorMessage(error: unknown, fallback: string): string {
  return error instanceof Error ? error.message : fallback;
}

/**
 * The text a handler that caught a failure shows for it: the failure's own text unchanged (for a
 * validation failure that is the JSON list of its problems), or `fallback` when it carries none.
 */
export function failureText(error: unknown, fallback: string): string {
  return ownText(error) || fallback;
}
