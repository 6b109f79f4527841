import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launch } from "./harness.mjs";

describe("command bridge", () => {
  let session;
  const call = (command, args, key) => session.callHost(command, args, key);

  before(async () => {
    session = await launch();
  });
  after(() => session?.close());

  test("the page reaches SQLite through the bridge", async () => {
    assert.deepEqual(await call("plugin:sql|load", { db: "sqlite:data.db" }), { status: "ok", body: "sqlite:data.db" });
    const inserted = await call("plugin:sql|execute", {
      db: "sqlite:data.db",
      query: "INSERT INTO templates (id, last_update, name, system_prompt, template) VALUES (?, ?, ?, ?, ?)",
      values: ["t1", 1700000000000, "Plain", "", "{{ chat }}"],
    });
    assert.equal(inserted.status, "ok");
    assert.equal(inserted.body[0], 1);
    const selected = await call("plugin:sql|select", {
      db: "sqlite:data.db",
      query: "SELECT id, last_update, name FROM templates",
      values: [],
    });
    assert.deepEqual(selected, { status: "ok", body: [{ id: "t1", last_update: 1700000000000, name: "Plain" }] });
    const duplicate = await call("plugin:sql|execute", {
      db: "sqlite:data.db",
      query: "INSERT INTO templates (id, last_update, name, system_prompt, template) VALUES (?, ?, ?, ?, ?)",
      values: ["t1", 1, "Again", "", ""],
    });
    assert.deepEqual(duplicate, {
      status: "error",
      body: "error returned from database: (code: 1555) UNIQUE constraint failed: templates.id",
    });
  });

  test("commands outside the grant table are refused", async () => {
    assert.deepEqual(await call("plugin:window|set_title", { title: "x" }), {
      status: "error",
      body: "Command plugin:window|set_title not allowed by ACL",
    });
    assert.deepEqual(await call("get_displays"), { status: "error", body: "Command get_displays not found" });
  });

  test("a call without the run's key is not executed", async () => {
    for (const key of ["none", "0".repeat(32)]) {
      const answer = await call("plugin:sql|execute", { db: "sqlite:data.db", query: "DELETE FROM templates", values: [] }, key);
      assert.equal(answer.status, "error");
    }
    const rows = await call("plugin:sql|select", { db: "sqlite:data.db", query: "SELECT count(*) AS n FROM templates", values: [] });
    assert.deepEqual(rows.body, [{ n: 1 }]);
  });

  test("the message channel reaches the same dispatcher", async () => {
    const answer = await session.run(`
      const reply = await window.webkit.messageHandlers.calvoraIpc.postMessage({
        command: "get_display", key: window.__calvoraIpc.key, payloadKind: "json", payload: {}, headers: {},
      });
      return JSON.parse(reply);
    `);
    assert.equal(answer.status, "ok");
    assert.equal(typeof answer.body, "string");
  });

  test("the page logs through the host", async () => {
    await call("plugin:log|log", { level: 3, message: "hello from the page", location: "main.ts:1" });
    await call("plugin:log|log", { level: 2, message: "debug stays out" });
    const log = session.profile.readLog();
    assert.match(log, /\[INFO\] hello from the page\n/);
    assert.doesNotMatch(log, /debug stays out/);
  });
});
