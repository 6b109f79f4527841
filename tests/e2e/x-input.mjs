// Real pointer, wheel and key input for the program's window, made by the X server's test extension
// through xdotool, so that it reaches WebKit as a user's input does (smooth scrolling, focus, the
// webview's own keys), not as script-made events. Clicks and keys go where the pointer and the focus
// are, as a user's do (events sent to a window directly are marked synthetic and may be ignored).
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { setTimeout as delay } from "node:timers/promises";

function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8", timeout: 20000 }).trim();
}

function parentOf(pid) {
  try {
    // The command name may hold spaces and parentheses: the fields after its closing one are fixed.
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return undefined;
  }
}

function descendantsOf(root) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (/^\d+$/.test(entry)) parents.set(Number(entry), parentOf(entry));
  }
  const found = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, parent] of parents) {
      if (!found.has(pid) && found.has(parent)) {
        found.add(pid);
        grew = true;
      }
    }
  }
  found.delete(root);
  return [...found];
}

/** A window's kind by its window-manager type ("normal", "tooltip", ...); one without a type is normal. */
function windowKind(id) {
  const type = execFileSync("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"], { encoding: "utf8", timeout: 20000 });
  const match = /= _NET_WM_WINDOW_TYPE_(\w+)/.exec(type);
  return match === null ? "normal" : match[1].toLowerCase();
}

/** The visible top-level windows of the program that a WebDriver session started (descendants of the driver's process). */
function visibleWindows(session) {
  const found = [];
  for (const pid of descendantsOf(session.driver.pid)) {
    let ids = "";
    try {
      ids = xdotool("search", "--onlyvisible", "--pid", String(pid), "--name", "^Calvora$");
    } catch {
      // No window of this process (yet), or it went away while it was searched.
    }
    for (const id of ids.split("\n").filter(Boolean)) {
      try {
        found.push({ id, kind: windowKind(id) });
      } catch {
        // Gone since the search, as a tooltip goes.
      }
    }
  }
  return found;
}

/** The kinds of the program's visible windows: its own "normal" one, and a "tooltip" while one shows. */
export function shownWindowKinds(session) {
  return visibleWindows(session).map((window) => window.kind);
}

/**
 * The visible top-level window of the program that a WebDriver session started, activated and ready
 * for input. Its origin is the page's: the webview fills it. A control's tooltip is a window of the
 * program too, with the same name, and is passed over.
 */
export async function programWindow(session, { timeout = 15000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const main = visibleWindows(session).find((window) => window.kind === "normal");
    if (main !== undefined) {
      const window = new ProgramWindow(main.id);
      window.activate();
      return window;
    }
    if (Date.now() > deadline) throw new Error("no window of the program was found");
    await delay(100);
  }
}

const WHEEL_BUTTON = { up: "4", down: "5" };

export class ProgramWindow {
  constructor(id) {
    this.id = id;
  }

  activate() {
    xdotool("windowactivate", "--sync", this.id);
  }

  /** Moves the pointer to a point of the page, in CSS pixels from the view's top left corner. */
  pointAt(x, y) {
    xdotool("mousemove", "--window", this.id, String(Math.round(x)), String(Math.round(y)));
  }

  click(x, y) {
    this.pointAt(x, y);
    xdotool("click", "1");
  }

  /** Presses the button at one point of the page and lets it go at another, as a user selects text. */
  drag(fromX, fromY, toX, toY) {
    this.pointAt(fromX, fromY);
    xdotool("mousedown", "1");
    // In steps, as a hand moves: the engine extends the selection as the pointer goes.
    for (let step = 1; step <= 4; step += 1) this.pointAt(fromX + ((toX - fromX) * step) / 4, fromY + ((toY - fromY) * step) / 4);
    xdotool("mouseup", "1");
  }

  /** Turns the wheel by whole notches at the pointer's place, `gapMs` apart. */
  wheel(direction, notches = 1, gapMs = 1) {
    xdotool("click", "--repeat", String(notches), "--delay", String(gapMs), WHEEL_BUTTON[direction]);
  }

  /** Presses keys by their X names ("Page_Up", "shift+space", "Return"), one after the other. */
  key(...keys) {
    xdotool("key", "--clearmodifiers", ...keys);
  }

  type(text) {
    xdotool("type", "--delay", "20", text);
  }
}
