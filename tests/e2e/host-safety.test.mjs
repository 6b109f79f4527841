import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, readlinkSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { launch, makeProfile, programPath, runProgram, stopLeftoverPrograms } from "./harness.mjs";

afterEach(stopLeftoverPrograms);

async function until(description, check, timeout = 30000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const value = check();
    if (value) return value;
    await delay(100);
  }
  throw new Error(`Timed out waiting for ${description}`);
}

// A program that has ended but is not yet reaped by its parent counts as ended.
function isRunning(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

// The program that the driver started for a session: its child running our binary.
function programOf(session) {
  const parentOf = (pid) => Number(readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "").split(" ")[1]);
  const pid = readdirSync("/proc").find((entry) => {
    try {
      return /^\d+$/.test(entry) && parentOf(entry) === session.driver.pid && readlinkSync(`/proc/${entry}/exe`) === programPath;
    } catch {
      return false;
    }
  });
  assert.ok(pid, "the driver started the program");
  return Number(pid);
}

describe("one library, one program", () => {
  test("a second copy on the same library from another session is refused and changes nothing", async () => {
    const profile = makeProfile();
    const first = runProgram({ profile });
    await until("the first copy to start", () => profile.readLog().includes("Database path"));

    // Another runtime directory is another session: the single-instance socket cannot reach the first copy.
    const otherSession = join(profile.root, "other-session");
    mkdirSync(otherSession, { mode: 0o700 });
    const second = runProgram({ profile, env: { XDG_RUNTIME_DIR: otherSession } });
    const { code, stderr } = await second.exited;
    assert.equal(code, 1);
    assert.match(stderr, /Calvora is already running with the library in .*com\.calvora\.Calvora; close it first\./);
    assert.equal(profile.readLog().match(/Database path/g).length, 1);
    assert.equal(first.child.exitCode, null);

    execFileSync("wmctrl", ["-c", "Calvora"]);
    assert.equal((await first.exited).code, 0);
    // Once the first copy has ended, the library is free again.
    const third = runProgram({ profile, env: { XDG_RUNTIME_DIR: otherSession } });
    await until("the next copy to start", () => profile.readLog().match(/Database path/g)?.length === 2);
    execFileSync("bash", ["-c", "for i in $(seq 100); do wmctrl -l | grep -q ' Calvora$' && exit 0; sleep 0.1; done; exit 1"]);
    execFileSync("wmctrl", ["-c", "Calvora"]);
    assert.equal((await third.exited).code, 0);
  });
});

describe("a statement that never ends", () => {
  test("holds neither the next calls past their budget nor the end of the program", async () => {
    const session = await launch();
    try {
      const program = programOf(session);
      const state = await session.run(`
        const call = (query) => fetch("calvora-ipc://localhost/" + encodeURIComponent("plugin:sql|select"), {
          method: "POST",
          headers: { "Content-Type": "application/json", "Calvora-Invoke-Key": window.__calvoraIpc.key },
          body: JSON.stringify({ db: "sqlite:data.db", query, values: [] }),
        }).then(async (response) => ({
          status: response.headers.get("Calvora-Ipc-Status"),
          body: (response.headers.get("Content-Type") ?? "").startsWith("application/json") ? await response.json() : await response.text(),
        }));
        window.__runaway = call("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
        const next = call("SELECT 1 AS n");
        // The next call waits behind the runaway one, so a second later it has no answer yet.
        const early = await Promise.race([next.then(() => "answered"), new Promise((done) => setTimeout(() => done("waiting"), 1000))]);
        return { early, runaway: await window.__runaway, next: await next };
      `);
      assert.equal(state.early, "waiting");
      assert.equal(state.runaway.status, "error");
      assert.match(state.runaway.body, /^error returned from database: \(code: 9\) interrupted: the statement ran longer than its \d+ ms budget$/);
      assert.deepEqual(state.next, { status: "ok", body: [{ n: 1 }] });

      // Started again, and the window closed while it runs: the program still ends.
      await session.execute(`
        fetch("calvora-ipc://localhost/" + encodeURIComponent("plugin:sql|select"), {
          method: "POST",
          headers: { "Content-Type": "application/json", "Calvora-Invoke-Key": window.__calvoraIpc.key },
          body: JSON.stringify({ db: "sqlite:data.db", query: "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c", values: [] }),
        });
      `);
      execFileSync("wmctrl", ["-c", "Calvora"]);
      await until("the program to end", () => !isRunning(program));
    } finally {
      await session.close();
    }
  });
});
