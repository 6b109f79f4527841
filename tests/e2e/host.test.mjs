import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { launch, makeProfile, pageOrigin, runProgram, stopLeftoverPrograms } from "./harness.mjs";

afterEach(stopLeftoverPrograms);

const databasePathLine = /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\] Database path: (.+)$/;

describe("host start-up", () => {
  let session;
  before(async () => {
    session = await launch();
  });
  after(() => session?.close());

  test("the page mounts in the window", async () => {
    await session.waitFor("the page to mount", () => session.execute("return document.querySelector('#app')?.childElementCount > 0"));
    assert.equal(await session.execute("return document.title"), "Calvora");
    assert.equal(await session.execute("return window.isSecureContext"), true);
    await session.screenshot("host-start");
  });

  test("a fresh start logs the database path exactly once", async () => {
    const lines = session.profile.readLog().split("\n").filter((line) => line.includes("Database path"));
    assert.equal(lines.length, 1, session.profile.readLog());
    const [, path] = lines[0].match(databasePathLine) ?? [];
    assert.equal(path, `${session.profile.appConfigDir}/data.db`);
    assert.match(session.output.join(""), /\[INFO\] Database path: /);
  });

  test("a reload at a route path still shows the page", async () => {
    await session.navigate(`${pageOrigin}/settings`);
    await session.waitFor("the page at /settings", () => session.execute("return document.querySelector('#app')?.childElementCount > 0"));
    assert.equal(await session.execute("return location.pathname"), "/settings");
  });

  test("the window never navigates away from the page", async () => {
    await session.execute("location.href = 'https://example.invalid/'");
    await delay(500);
    assert.ok((await session.url()).startsWith(pageOrigin));
    await session.execute("document.body.insertAdjacentHTML('beforeend', '<a id=away href=\"http://example.invalid/\">away</a>'); document.getElementById('away').click()");
    await delay(500);
    assert.ok((await session.url()).startsWith(pageOrigin));
  });
});

describe("a library that cannot be opened", () => {
  test("ends the start with the reason, and no page opens", async () => {
    const profile = makeProfile();
    mkdirSync(profile.appConfigDir, { recursive: true });
    writeFileSync(join(profile.appConfigDir, "data.db"), "not a database file, but long enough to be read as one".repeat(40));
    const session = await launch({ profile, firstPage: false });
    try {
      await session.waitFor("the start to fail", () => session.execute("return document.querySelector('#app h1')?.textContent === 'Calvora could not start'"));
      assert.match(await session.execute("return document.querySelector('#app p').textContent"), /not a database/);
      assert.equal(await session.execute("return document.getElementById('main')"), null);
    } finally {
      await session.close();
    }
  });
});

describe("host exit", () => {
  test("closing the window ends the process with status 0", async () => {
    const { exited } = runProgram();
    execFileSync("bash", ["-c", "for i in $(seq 100); do wmctrl -l | grep -q ' Calvora$' && exit 0; sleep 0.1; done; exit 1"]);
    await delay(300);
    execFileSync("wmctrl", ["-c", "Calvora"]);
    const { code } = await exited;
    assert.equal(code, 0);
  });

  test("without a display the start fails with status 101 and a message", async () => {
    const { exited } = runProgram({ env: { DISPLAY: "", WAYLAND_DISPLAY: "" } });
    const { code, stderr } = await exited;
    assert.equal(code, 101);
    assert.match(stderr, /error while running application: cannot open a display/);
  });

  test("an unusable log directory stops the start with status 101", async () => {
    const profile = makeProfile();
    execFileSync("bash", ["-c", `rm -rf "${profile.state}" && touch "${profile.state}"`]);
    const { code, stderr } = await runProgram({ profile }).exited;
    assert.equal(code, 101);
    assert.match(stderr, /error while running application: failed to create log directory/);
    assert.equal(readFileSync(profile.state, "utf8"), "");
  });
});
