// The baseline of the page benchmarks: a bare WebKitGTK window showing one address, which reports its
// page's title changes on its output. It takes the program's view settings; `Acceleration.webkitDefault`
// keeps WebKit's own hardware-acceleration policy instead.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { setTimeout as delay } from "node:timers/promises";

export const bareWindow = process.env.BARE_WINDOW;
if (bareWindow === undefined || !existsSync(bareWindow)) throw new Error("BARE_WINDOW must name the built bare window");

export const Acceleration = { program: "program", webkitDefault: "webkit-default" };

/** The bare window's arguments before the address for the given hardware-acceleration policy. */
export const accelerationArguments = (acceleration) => (acceleration === Acceleration.webkitDefault ? ["--default-acceleration"] : []);

/**
 * Starts the bare window on `address`. `waitFor` resolves the first match of `pattern` (a text or a
 * regular expression) in its output, and fails when the window ends or `timeoutMs` passes first.
 */
export function startBareWindow(address, timeoutMs, acceleration = Acceleration.program) {
  const child = spawn(bareWindow, [...accelerationArguments(acceleration), address], { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const find = (pattern) => (typeof pattern === "string" ? (output.includes(pattern) ? [pattern] : null) : pattern.exec(output));
  const waitFor = async (pattern) => {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = find(pattern);
      if (found !== null) return found;
      if (Date.now() > deadline || child.exitCode !== null) throw new Error(`the bare window never showed ${pattern}: ${output}`);
      await delay(5);
    }
  };
  return { child, waitFor };
}
