import { errorToastText } from "./app-errors";

/** Replaces the empty window of a failed start with the reason, so the user is not left with a blank page. */
export function showStartFailure(mount: HTMLElement | null, error: unknown): void {
  const target = mount ?? document.body;
  const box = document.createElement("div");
  box.className = "m-4 flex flex-col gap-2";
  const heading = document.createElement("h1");
  heading.className = "text-xl font-bold";
  heading.textContent = "Calvora could not start";
  const reason = document.createElement("p");
  reason.className = "whitespace-pre-wrap";
  reason.textContent = errorToastText(error) || String(error);
  box.append(heading, reason);
  target.replaceChildren(box);
}
