import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { launch, makeProfile, pageOrigin, runProgram, stopLeftoverPrograms } from "./harness.mjs";

afterEach(stopLeftoverPrograms);

const socketName = "com_calvora_Calvora_si.sock";

// Each profile has its own private runtime directory, so its single-instance socket is its own.
function isolatedProfile() {
  const profile = makeProfile();
  profile.socketPath = join(profile.runtime, socketName);
  profile.windowStateFile = join(profile.appConfigDir, ".window-state.json");
  return profile;
}

// Calls the host as the page's bridge module does: JSON arguments, or raw bytes with extra headers.
const callHost = `
  const [command, payload, headers] = args_;
  const raw = payload instanceof Object && Array.isArray(payload.bytes);
  const response = await fetch("calvora-ipc://localhost/" + encodeURIComponent(command), {
    method: "POST",
    headers: {
      "Content-Type": raw ? "application/octet-stream" : "application/json",
      "Calvora-Invoke-Key": window.__calvoraIpc.key,
      ...headers,
    },
    body: raw ? new Uint8Array(payload.bytes) : JSON.stringify(payload),
  });
  const type = response.headers.get("Content-Type") ?? "";
  const body = type.startsWith("application/json")
    ? await response.json()
    : type.startsWith("application/octet-stream")
      ? Array.from(new Uint8Array(await response.arrayBuffer()))
      : await response.text();
  return { status: response.headers.get("Calvora-Ipc-Status"), body };
`;

function caller(session) {
  return (command, args = {}, headers = {}) => session.run(`const args_ = args[0]; ${callHost}`, [[command, args, headers]]);
}

const bytes = (text) => ({ bytes: Array.from(Buffer.from(text)) });
const writeHeaders = (path) => ({ path: encodeURIComponent(path), options: "undefined" });

function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8", timeout: 20000 }).trim();
}

/** The X screen's width and height. */
const screenSize = () => xdotool("getdisplaygeometry").split(" ").map(Number);

// xdotool's search fails outright when a window it looks at goes away meanwhile (an earlier copy
// closing, say), so a failed search is tried again.
async function findWindow(name) {
  return until(`a window named ${name}`, () => {
    try {
      return xdotool("search", "--onlyvisible", "--name", `^${name}$`).split("\n")[0];
    } catch {
      return undefined;
    }
  });
}

const waitForMainWindow = () => findWindow("Calvora");

// The client area of the program's window as the window manager reports it.
function mainWindowGeometry() {
  const line = execFileSync("wmctrl", ["-lG"], { encoding: "utf8" })
    .split("\n")
    .find((entry) => / Calvora$/.test(entry));
  assert.ok(line, "the program's window is listed");
  const [, , x, y, width, height] = line.trim().split(/\s+/).map(Number);
  return { x, y, width, height };
}

// Where the window manager put the frame's top-left corner, the place the saved x and y describe: the
// client area's place on the screen less the frame's left and top edges. (wmctrl -lG adds those edges
// to the client's place instead, so it reports neither.)
function framePosition(window) {
  const info = execFileSync("xwininfo", ["-id", window], { encoding: "utf8" });
  const absolute = (axis) => Number(info.match(new RegExp(`Absolute upper-left ${axis}:\\s+(-?\\d+)`))[1]);
  const extents = execFileSync("xprop", ["-id", window, "_NET_FRAME_EXTENTS"], { encoding: "utf8" });
  const [left, , top] = extents.split("=")[1].split(",").map(Number);
  return { x: absolute("X") - left, y: absolute("Y") - top };
}

async function until(description, check, timeout = 15000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${description}`);
    await delay(100);
  }
}

async function startDirectly(profile, args = []) {
  const run = runProgram({ profile, args });
  let output = "";
  run.child.stdout.on("data", (chunk) => (output += chunk));
  await until("the program to start", () => output.includes("Database path"));
  await waitForMainWindow();
  return run;
}

async function closeMainWindow(run) {
  execFileSync("wmctrl", ["-c", "Calvora"]);
  const { code } = await run.exited;
  assert.equal(code, 0);
}

function savedMainState(profile) {
  return JSON.parse(readFileSync(profile.windowStateFile, "utf8")).main;
}

describe("files and dialogs", () => {
  let session;
  let call;
  const profile = isolatedProfile();
  const outside = join(profile.root, "outside");
  const picked = join(outside, "my backup.txt");

  before(async () => {
    mkdirSync(outside);
    session = await launch({ profile, env: { CALVORA_TEST_DIALOG_ANSWER: join(outside, "my backup") } });
    call = caller(session);
  });
  after(() => session?.close());

  test("a file outside the app directories needs a dialog pick first", async () => {
    assert.deepEqual(await call("plugin:fs|write_text_file", bytes("early"), writeHeaders(picked)), {
      status: "error",
      body: `forbidden path: ${picked}`,
    });
    const chosen = await call("plugin:dialog|save", {
      options: { defaultPath: "backup.txt", filters: [{ name: "Data", extensions: ["txt"] }] },
    });
    assert.deepEqual(chosen, { status: "ok", body: picked });
    assert.equal(existsSync(picked), false, "the dialog itself creates no file");

    assert.deepEqual(await call("plugin:fs|write_text_file", bytes("a longer first content"), writeHeaders(picked)), {
      status: "ok",
      body: null,
    });
    assert.equal((await call("plugin:fs|write_file", bytes("short"), writeHeaders(picked))).status, "ok");
    assert.equal(readFileSync(picked, "utf8"), "short");
    assert.deepEqual(await call("plugin:fs|read_file", { path: picked }), { status: "ok", body: [...Buffer.from("short")] });
    // Only the picked file, not its folder.
    const neighbour = join(outside, "other.txt");
    assert.deepEqual(await call("plugin:fs|read_text_file", { path: neighbour }), {
      status: "error",
      body: `forbidden path: ${neighbour}`,
    });
  });

  test("files of the app directories are reachable, hidden ones and subfolders are not", async () => {
    const inside = join(profile.appConfigDir, "notes.json");
    assert.equal((await call("plugin:fs|write_text_file", bytes('{"a":1}'), writeHeaders(inside))).status, "ok");
    assert.deepEqual(await call("plugin:fs|read_text_file", { path: inside }), { status: "ok", body: [...Buffer.from('{"a":1}')] });
    for (const path of [profile.windowStateFile, join(profile.appConfigDir, "sub", "x.json"), join(profile.appConfigDir, "..", "x")]) {
      const answer = await call("plugin:fs|read_file", { path });
      assert.deepEqual(answer, { status: "error", body: `forbidden path: ${path}` });
    }
    const missing = join(profile.appConfigDir, "missing.json");
    assert.deepEqual(await call("plugin:fs|read_file", { path: missing }), {
      status: "error",
      body: `failed to open file at path: ${missing} with error: No such file or directory`,
    });
  });

  test("malformed writes are refused with their texts", async () => {
    const target = join(profile.appConfigDir, "x.txt");
    assert.deepEqual(await call("plugin:fs|write_file", bytes("x"), { options: "undefined" }), { status: "error", body: "missing file path" });
    assert.deepEqual(await call("plugin:fs|write_file", bytes("x"), { path: encodeURIComponent(target) + "%FF" }), {
      status: "error",
      body: "path is not a valid UTF-8",
    });
    assert.deepEqual(await call("plugin:fs|write_file", { not: "bytes" }, writeHeaders(target)), {
      status: "error",
      body: "unexpected invoke body",
    });
  });

  test("no deep link arrived in this run", async () => {
    assert.deepEqual(await call("plugin:deep-link|get_current"), { status: "ok", body: null });
  });
});

describe("cancelled dialog", () => {
  let session;
  const profile = isolatedProfile();

  before(async () => {
    session = await launch({ profile, env: { CALVORA_TEST_DIALOG_ANSWER: "cancel" } });
  });
  after(() => session?.close());

  test("cancelling answers null and allows nothing new", async () => {
    const call = caller(session);
    const options = { multiple: false, directory: false, filters: [{ name: "JSON", extensions: ["json"] }] };
    assert.deepEqual(await call("plugin:dialog|open", { options }), { status: "ok", body: null });
    assert.deepEqual(await call("plugin:dialog|save", { options: { defaultPath: "chat.json", filters: options.filters } }), {
      status: "ok",
      body: null,
    });
    const path = join(profile.root, "cancel", "cancel");
    assert.deepEqual(await call("plugin:fs|read_file", { path }), { status: "error", body: `forbidden path: ${path}` });
  });
});

describe("the real open dialog", () => {
  let session;
  const profile = isolatedProfile();
  const file = join(profile.root, "Shared Package.RPKG");

  before(async () => {
    writeFileSync(file, "package bytes");
    session = await launch({ profile });
  });
  after(() => session?.close());

  test("a file picked in the system's chooser is answered and becomes readable", async () => {
    await session.execute(`
      window.__picked = fetch("calvora-ipc://localhost/" + encodeURIComponent("plugin:dialog|open"), {
        method: "POST",
        headers: { "Content-Type": "application/json", "Calvora-Invoke-Key": window.__calvoraIpc.key },
        body: JSON.stringify({ options: { multiple: false, directory: false, filters: [{ name: "Roleplay Package", extensions: ["rpkg"] }] } }),
      }).then((response) => response.json());
    `);
    const dialog = await findWindow("Open File");
    // Typed as real input: the chooser ignores events sent to a window directly.
    xdotool("windowactivate", "--sync", dialog);
    xdotool("key", "ctrl+l");
    await delay(300);
    xdotool("type", "--delay", "20", file);
    await delay(300);
    xdotool("key", "Return");
    assert.equal(await session.run("return await window.__picked;"), file);
    const call = caller(session);
    assert.deepEqual(await call("plugin:fs|read_file", { path: file }), { status: "ok", body: [...Buffer.from("package bytes")] });
  });
});

describe("link opener", () => {
  let session;
  let call;
  const profile = isolatedProfile();
  const opened = join(profile.root, "opened.txt");

  // The profile's default handler for web, mail and telephone links records what it is given.
  function installRecordingHandler() {
    const script = join(profile.root, "record-link.sh");
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(script, 0o755);
    const applications = join(profile.data, "applications");
    mkdirSync(applications, { recursive: true });
    const kinds = ["http", "https", "mailto", "tel"].map((scheme) => `x-scheme-handler/${scheme}`);
    writeFileSync(
      join(applications, "calvora-test-recorder.desktop"),
      `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=${kinds.join(";")};\nNoDisplay=true\n`,
    );
    writeFileSync(
      join(profile.config, "mimeapps.list"),
      `[Default Applications]\n${kinds.map((kind) => `${kind}=calvora-test-recorder.desktop`).join("\n")}\n`,
    );
  }
  const openedLinks = () => (existsSync(opened) ? readFileSync(opened, "utf8").trim().split("\n") : []);

  before(async () => {
    installRecordingHandler();
    session = await launch({ profile });
    call = caller(session);
  });
  after(() => session?.close());

  test("links in scope go to the system's handler, others are refused", async () => {
    assert.deepEqual(await call("plugin:opener|open_url", { url: "https://example.com/sign-up" }), { status: "ok", body: null });
    await until("the handler to get the link", () => openedLinks().includes("https://example.com/sign-up"));
    for (const url of ["file:///etc/passwd", "javascript:alert(1)", "calvora://import/lore/x"]) {
      assert.deepEqual(await call("plugin:opener|open_url", { url }), { status: "error", body: `Not allowed to open url ${url}` });
    }
  });

  test("clicked web, mail and telephone links open in the system instead", async () => {
    const click = (attributes, modifiers = {}) =>
      session.execute(
        `const [attributes, modifiers] = arguments;
         const link = Object.assign(document.createElement("a"), attributes);
         link.textContent = "link";
         document.body.append(link);
         link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, composed: true, button: 0, ...modifiers }));
         link.remove();`,
        [attributes, modifiers],
      );
    await click({ href: "https://example.com/blank", target: "_blank" });
    await click({ href: "mailto:someone@example.com", target: "_blank" });
    await click({ href: "https://example.com/shift" }, { shiftKey: true });
    await click({ href: "https://example.com/meta", target: "_blank" }, { metaKey: true });
    await click({ href: "https://example.com/plain" });
    await click({ href: "ftp://example.com/file", target: "_blank" });
    await until("the handled links", () => openedLinks().length >= 5);
    await delay(1000);
    assert.deepEqual(openedLinks().sort(), [
      "https://example.com/blank",
      "https://example.com/plain",
      "https://example.com/shift",
      "https://example.com/sign-up",
      "mailto:someone@example.com",
    ]);
    assert.ok((await session.url()).startsWith(pageOrigin));
  });
});

describe("deep links and the single instance", () => {
  let session;
  let call;
  const profile = isolatedProfile();

  before(async () => {
    session = await launch({ profile, args: ["calvora://import/character/first1"] });
    call = caller(session);
  });
  after(() => session?.close());

  test("the first launch's link is the current list", async () => {
    assert.deepEqual(await call("plugin:deep-link|get_current"), { status: "ok", body: ["calvora://import/character/first1"] });
  });

  test("a later launch hands its link over and ends before showing anything", async () => {
    await session.execute(`
      window.__deepLinks = [];
      const previous = window.__calvoraRunCallback;
      window.__calvoraRunCallback = (id, data) => (id === 4242 ? window.__deepLinks.push(data) : previous?.(id, data));
    `);
    const listening = await call("plugin:event|listen", { event: "deep-link://new-url", target: { kind: "Any" }, handler: 4242 });
    assert.equal(listening.status, "ok");

    const later = runProgram({ profile, args: ["--flag", "https://example.com", "calvora://import/lore/second2"] });
    const { code, stdout } = await later.exited;
    assert.equal(code, 0);
    assert.doesNotMatch(stdout, /Database path/);
    const events = await session.waitFor("the event", () => session.execute("return window.__deepLinks.length && window.__deepLinks"));
    assert.deepEqual(events.map(({ event, payload }) => ({ event, payload })), [
      { event: "deep-link://new-url", payload: ["calvora://import/lore/second2"] },
    ]);
    assert.deepEqual(await call("plugin:deep-link|get_current"), { status: "ok", body: ["calvora://import/lore/second2"] });

    // A launch without links changes nothing.
    assert.equal((await runProgram({ profile }).exited).code, 0);
    await delay(500);
    assert.equal(await session.execute("return window.__deepLinks.length"), 1);
    assert.deepEqual(await call("plugin:deep-link|get_current"), { status: "ok", body: ["calvora://import/lore/second2"] });
  });
});

describe("single instance socket", () => {
  test("a socket left by a killed copy is replaced, and the file goes at exit", async () => {
    const profile = isolatedProfile();
    const killed = await startDirectly(profile);
    assert.ok(existsSync(profile.socketPath));
    killed.child.kill("SIGKILL");
    await killed.exited;
    assert.ok(existsSync(profile.socketPath), "kill -9 leaves the socket file");

    const running = await startDirectly(profile);
    assert.equal((await runProgram({ profile }).exited).code, 0);
    await closeMainWindow(running);
    assert.equal(existsSync(profile.socketPath), false);
  });
});

describe("window state", () => {
  test("size and place survive a restart, and so does maximising", async () => {
    const profile = isolatedProfile();
    let run = await startDirectly(profile);
    execFileSync("wmctrl", ["-r", "Calvora", "-e", "0,100,50,900,700"]);
    await until("the move", () => mainWindowGeometry().width === 900);
    await closeMainWindow(run);
    const saved = savedMainState(profile);
    assert.deepEqual(Object.keys(saved), ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]);
    assert.deepEqual(
      { width: saved.width, height: saved.height, x: saved.x, y: saved.y, maximized: saved.maximized },
      { width: 900, height: 700, x: 100, y: 50, maximized: false },
    );
    assert.match(readFileSync(profile.windowStateFile, "utf8"), /^\{\n {2}"main": \{\n {4}"width": 900,/);

    run = await startDirectly(profile);
    const restored = mainWindowGeometry();
    assert.deepEqual({ width: restored.width, height: restored.height }, { width: 900, height: 700 });
    assert.deepEqual(framePosition(await waitForMainWindow()), { x: 100, y: 50 });
    execFileSync("wmctrl", ["-r", "Calvora", "-b", "add,maximized_vert,maximized_horz"]);
    await until("the maximise", () => mainWindowGeometry().width === screenSize()[0]);
    await closeMainWindow(run);
    const maximised = savedMainState(profile);
    assert.deepEqual(
      { width: maximised.width, height: maximised.height, prev_x: maximised.prev_x, prev_y: maximised.prev_y, maximized: maximised.maximized },
      { width: 900, height: 700, prev_x: 100, prev_y: 50, maximized: true },
    );

    run = await startDirectly(profile);
    const window = await waitForMainWindow();
    assert.match(execFileSync("xprop", ["-id", window, "_NET_WM_STATE"], { encoding: "utf8" }), /MAXIMIZED_HORZ/);
    execFileSync("wmctrl", ["-r", "Calvora", "-b", "remove,maximized_vert,maximized_horz"]);
    await until("the normal size", () => mainWindowGeometry().width === 900);
    assert.equal(mainWindowGeometry().height, 700);
    assert.deepEqual(framePosition(window), { x: 100, y: 50 });
    await closeMainWindow(run);
  });

  test("a window saved as not visible is shown without taking the focus", async () => {
    const other = spawn("xmessage", ["-title", "Other", "other"], { stdio: "ignore" });
    try {
      const otherWindow = await findWindow("Other");
      for (const visible of [false, true]) {
        const profile = isolatedProfile();
        mkdirSync(profile.appConfigDir, { recursive: true });
        const state = { width: 700, height: 500, x: 200, y: 150, prev_x: 0, prev_y: 0, maximized: false, visible, decorated: true, fullscreen: false };
        writeFileSync(profile.windowStateFile, JSON.stringify({ main: state }));
        xdotool("windowactivate", "--sync", otherWindow);
        const run = await startDirectly(profile);
        const window = await waitForMainWindow();
        if (visible) {
          await until("the focus", () => xdotool("getwindowfocus") === window);
        } else {
          // Long enough for a focus request to have been granted.
          await delay(1000);
          assert.equal(xdotool("getwindowfocus"), otherWindow);
        }
        await closeMainWindow(run);
      }
    } finally {
      other.kill();
    }
  });

  test("saved states that cannot or need not be applied", async () => {
    const base = { width: 800, height: 600, x: 0, y: 0, prev_x: 0, prev_y: 0, maximized: false, visible: true, decorated: true, fullscreen: false };
    const cases = [
      { name: "a monitor that is gone", state: { ...base, width: 700, height: 500, x: 5000, y: 4000 }, size: [700, 500] },
      { name: "only the default state", state: { ...base, width: 0, height: 0 }, size: [800, 600] },
      { name: "a size beyond X11's limits", state: { ...base, width: 40000, height: 500, x: 10, y: 10 }, size: [800, 600] },
    ];
    for (const { name, state, size } of cases) {
      const profile = isolatedProfile();
      mkdirSync(profile.appConfigDir, { recursive: true });
      writeFileSync(profile.windowStateFile, JSON.stringify({ main: state }));
      const run = await startDirectly(profile);
      const geometry = mainWindowGeometry();
      assert.deepEqual([geometry.width, geometry.height], size, name);
      const [screenWidth, screenHeight] = screenSize();
      assert.ok(geometry.x >= 0 && geometry.x < screenWidth && geometry.y >= 0 && geometry.y < screenHeight, name);
      await closeMainWindow(run);
    }
  });
});
