function abortError(): Error {
  return new DOMException("The operation was aborted", "AbortError");
}

/**
 * Waits for work that takes no signal, but only until the signal fires: a stop then ends the wait at
 * once, and whatever the work yields later is dropped.
 */
export function untilAborted<T>(promise: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(abortError());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener("abort", onAbort, { once: true });
    promise.then(resolve, reject).finally(() => signal.removeEventListener("abort", onAbort));
  });
}
