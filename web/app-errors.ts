import { fromZodError, isZodErrorLike } from "zod-validation-error";

const validationMessageOptions = {
  issueSeparator: "\n",
  prefix: "",
  prefixSeparator: "",
  includePath: false,
};

/** The text an error toast shows for a thrown value, or undefined when it has nothing to show. */
export function errorToastText(error: unknown): string | undefined {
  if (isZodErrorLike(error)) {
    return fromZodError(error, validationMessageOptions).message;
  }
  if (error instanceof Object && "message" in error && typeof error.message === "string" && error.message !== "") {
    return error.message;
  }
  if (typeof error === "string") {
    return error;
  }
  return undefined;
}

export const UNKNOWN_ERROR = "An unknown error occurred";

/** The text a handler that caught a failure shows for it; validation failures one problem per line. */
export function failureText(error: unknown): string {
  return errorToastText(error) ?? UNKNOWN_ERROR;
}
