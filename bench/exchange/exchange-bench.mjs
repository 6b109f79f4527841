// Not a test: measures the settings page's whole-library export and import in the real webview on a
// library of CHATS chats of MESSAGES messages each. The baseline, measured in the same run, is the
// host's plain whole-file write and read of the same text from the page, each as one request with
// the body as it is (the page's own file calls send large files in pieces and take large replies
// compressed). The memory figure is the page process's highest
// resident size while the import runs, less its size just before, beside the file's size.
import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { launch, makeProfile, pageOrigin } from "../../tests/e2e/harness.mjs";
import { webProcessBelow } from "../processes.mjs";

const CHATS = Number(process.env.BENCH_CHATS ?? 1_000);
const MESSAGES = Number(process.env.BENCH_MESSAGES ?? 200);

const sentence = "The tide came in slowly over the stones, and the harbour lights came on one by one while the gulls settled. ";

function messagesOf(chat) {
  return Array.from({ length: MESSAGES }, (_, index) => ({
    id: `m${chat}x${index}`,
    characterId: index % 2 === 0 ? "benchUser01" : "benchAi0001",
    content: `${sentence.repeat(4)}(${chat}/${index})`,
    reasoning: "",
    activeIndex: 0,
    alternatives: [],
    ...(index % 2 === 1 ? { meta: { model: "bench", timeTaken: 1.5 } } : {}),
  }));
}

function residentBytes(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) * 1024;
}

const seconds = (ms) => (ms / 1000).toFixed(2);
const megabytes = (bytes) => (bytes / 1e6).toFixed(0);

async function waitFor(description, check, timeout = 600_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${description}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const profile = makeProfile();
const file = join(profile.root, "library.txt");
const session = await launch({ profile, env: { CALVORA_TEST_DIALOG_ANSWER: file } });
try {
  await session.waitFor("the database", async () => (await session.select("SELECT name FROM characters")).length === 1);
  for (let chat = 0; chat < CHATS; chat += 1) {
    await session.sql(
      "INSERT INTO chats (id, last_update, name, user_character, characters, create_date, messages) VALUES (?, 1, ?, 'benchUser01', '[]', 1, ?)",
      [`benchChat${String(chat).padStart(5, "0")}`, `Chat ${chat}`, JSON.stringify(messagesOf(chat))],
    );
  }

  const webProcess = webProcessBelow(session.driver.pid);
  const shown = `const shown = (el) => el && el.getClientRects().length > 0;
    const titled = (title) => [...document.querySelectorAll("[title]")].find((el) => el.title === title && shown(el));`;
  const click = (title) =>
    session.waitFor(`the button ${title}`, () =>
      session.execute(`${shown} const el = titled(arguments[0]); if (!el || el.disabled) return false; el.click(); return true;`, [title]),
    );
  const idle = () => session.execute(`${shown} const el = titled("Export all data to a file"); return el !== undefined && !el.disabled;`);
  const progressSeen = new Set();
  const noteProgress = async () => {
    const text = await session.execute("return document.querySelector('[role=status]')?.innerText ?? ''");
    if (text !== "") progressSeen.add(text.replace(/\d+ \/ /, "n / "));
  };

  await session.navigate(`${pageOrigin}/settings`);
  await waitFor("the settings page", idle);

  let started = Date.now();
  await click("Export all data to a file");
  await waitFor("the export", async () => {
    await noteProgress();
    return (await idle()) && statSync(file, { throwIfNoEntry: false })?.size > 0;
  });
  const exportMs = Date.now() - started;
  const size = statSync(file).size;

  // Baseline: the same text written and read back whole through the host's file service.
  const baseline = await session.run(
    `const text = "x".repeat(args[0]);
    const path = args[1];
    const bytes = new TextEncoder().encode(text);
    const call = (command, body, headers) => fetch("calvora-ipc://localhost/" + encodeURIComponent(command), {
      method: "POST",
      headers: { "Calvora-Invoke-Key": window.__calvoraIpc.key, ...headers },
      body,
    });
    let started = performance.now();
    await call("plugin:fs|write_text_file", bytes, { "Content-Type": "application/octet-stream", path: encodeURIComponent(path), options: "undefined" });
    const write = performance.now() - started;
    started = performance.now();
    const reply = await call("plugin:fs|read_text_file", JSON.stringify({ path }), { "Content-Type": "application/json" });
    new TextDecoder().decode(await reply.arrayBuffer());
    return { write, read: performance.now() - started };`,
    [size, join(profile.appConfigDir, "baseline.txt")],
  );

  await click("Reset all data");
  await click("Confirm deletion");
  await waitFor("the reset", async () => (await session.select("SELECT id FROM chats LIMIT 1")).length === 0);
  await waitFor("the reset to end", idle);

  const before = residentBytes(webProcess);
  let peak = before;
  const input = await session.command("POST", "/element", { using: "css selector", value: 'input[type="file"]' });
  started = Date.now();
  await session.command("POST", `/element/${Object.values(input)[0]}/value`, { text: file });
  await waitFor("the import", async () => {
    peak = Math.max(peak, residentBytes(webProcess));
    await noteProgress();
    return session.execute("return [...document.querySelectorAll('.toast .alert')].some((el) => el.innerText.includes('imported successfully'))");
  });
  const importMs = Date.now() - started;
  const [{ count }] = await session.select("SELECT count(*) AS count FROM chats");

  console.log(`library: ${CHATS} chats of ${MESSAGES} messages, export file ${megabytes(size)} MB (${count} chats imported)`);
  console.log(`baseline (host whole-file write / read of ${megabytes(size)} MB from the page): ${seconds(baseline.write)} s / ${seconds(baseline.read)} s`);
  console.log(`export (read every table, write the file): ${seconds(exportMs)} s, ${(exportMs / baseline.write).toFixed(1)}x the baseline write`);
  console.log(`import (read the picked file, check, insert, rebuild thumbnails): ${seconds(importMs)} s, ${(importMs / baseline.read).toFixed(1)}x the baseline read`);
  console.log(`import memory peak of the page process: +${megabytes(peak - before)} MB over ${megabytes(before)} MB, ${((peak - before) / size).toFixed(1)}x the file`);
  console.log(`progress shown: ${[...progressSeen].join("; ") || "(none seen)"}`);
} finally {
  await session.close();
}
