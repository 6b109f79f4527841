// Not a test: what the engine alone charges for a streaming-like change of the last message, with no
// script of the program running. The same change (the last message's HTML replaced by itself grown by
// a few words, every 100 ms) is made in the program's chat page and, in a bare WebKitGTK window, in a
// minimal page holding only that message, in a copy of the chat page's DOM without styles, and in the
// copy with the program's styles (whole, and with chosen kinds of rules left out). The web process's
// main-thread CPU time per change tells the engine's floor here from what the page's DOM and CSS add.
// VARIANTS names the variants to run (comma-separated); ROUNDS, CHANGES and CHAT size the run.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { setTimeout as delay } from "node:timers/promises";
import { launch, pageOrigin } from "../../tests/e2e/harness.mjs";
import { AI, benchMessages, storeBenchCharactersAndPreset, USER } from "../bench-chat.mjs";
import { startBareWindow } from "../bare-window.mjs";
import { mainThreadMs, TICK_MS, webProcessBelow } from "../processes.mjs";

const CHAT = Number(process.env.CHAT ?? 20);
const CHANGES = Number(process.env.CHANGES ?? 60);
const ROUNDS = Number(process.env.ROUNDS ?? 3);

/** The change itself, run in the page: `target` is the last message's element. */
const probeSource = `async function probe(target, changes, idle) {
  const start = target.innerHTML;
  const words = ["tide", "harbour", "lantern", "gull", "bell"];
  for (let change = 0; change < changes; change += 1) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    if (!idle) target.innerHTML = start.replace(/<\\/p>(?![\\s\\S]*<\\/p>)/, " " + words.slice(0, change % words.length + 1).join(" ") + "</p>");
  }
  await new Promise((resolve) => setTimeout(resolve, 300));
}`;

/**
 * A standalone page that runs the probe on its own once it has been quiet for a while: the rounds its
 * address asks for, then, when asked, one round without a change.
 */
function probePage(body, css) {
  return `<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>probe</title><style>${css}</style></head>
<body>${body}<script>${probeSource}
addEventListener("load", async () => {
  const asked = new URLSearchParams(location.search);
  const rounds = Number(asked.get("rounds")) + (asked.get("idle") === "1" ? 1 : 0);
  await new Promise((resolve) => setTimeout(resolve, 2000));
  const target = [...document.querySelectorAll(".formattedMessage")].at(-1);
  for (let round = 0; round < rounds; round += 1) {
    document.title = "start " + round;
    await new Promise((resolve) => setTimeout(resolve, 200));
    document.title = "go " + round;
    await probe(target, ${CHANGES}, round === Number(asked.get("rounds")));
    document.title = "stop " + round;
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  document.title = "done";
});
</script></body></html>`;
}

/** Runs a page in the bare window for `rounds` rounds of changes and, when `idle`, one without. */
async function bareRun(file, { rounds, idle }) {
  const address = `${pathToFileURL(file).href}?rounds=${rounds}&idle=${idle ? 1 : 0}`;
  const { child, waitFor } = startBareWindow(address, 120_000);
  try {
    await waitFor("title start 0");
    const web = webProcessBelow(child.pid);
    const perChange = [];
    for (let round = 0; round < rounds + (idle ? 1 : 0); round += 1) {
      await waitFor(`title go ${round}`);
      const before = mainThreadMs(web);
      await waitFor(`title stop ${round}`);
      perChange.push((mainThreadMs(web) - before) / CHANGES);
    }
    // The round without a change: what the page costs meanwhile anyway.
    return { perChange: perChange.slice(0, rounds), idle: idle ? perChange[rounds] : undefined };
  } finally {
    child.kill("SIGTERM");
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Rules left out of the program's CSS for each variant, by their selector (or, for at-rules without
// a body of rules such as `@property`, their prelude) and declarations; and rules added after it.
const allVariants = {
  "program CSS": { drop: () => false },
  "without :has() rules": { drop: (selector) => selector.includes(":has(") },
  "without animations and transitions": { drop: (selector, text) => /animation|transition/.test(text) },
  "without shadows, filters and masks": { drop: (selector, text) => /shadow|filter|mask/.test(text) },
  "with one sans-serif font": { drop: () => false, add: "html, html * { font-family: sans-serif !important; }" },
  "without universal rules": { drop: (selector) => /(^|,)\s*(\*|::?[\w-]+)/.test(selector) },
  "without the reset of every box": { drop: (selector) => /^\*, ::after, ::before, ::backdrop$/.test(selector) },
  "with the reset of elements only": {
    drop: (selector) => /^\*, ::after, ::before, ::backdrop$/.test(selector),
    add: "*{box-sizing:border-box;border:0 solid;margin:0;padding:0}",
  },
  "without @property rules": { drop: (selector) => selector.startsWith("@property") },
  "without theme variables": { drop: (selector) => /^(:root|:where\(:root\))|\[data-theme/.test(selector) && !selector.includes(".prose") },
  "without .prose rules": { drop: (selector) => selector.includes(".prose") },
  "without the base of html": { drop: (selector) => selector === "html, :host" },
  "without rules that start with a pseudo-element": { drop: (selector) => /^::[\w-]+$/.test(selector) },
  "without rules that start with :is() or :where()": { drop: (selector) => /^:(is|where)\(/.test(selector) && !selector.includes(":root") },
};
const variants = process.env.VARIANTS
  ? Object.fromEntries(process.env.VARIANTS.split(",").map((name) => [name, allVariants[name]]))
  : allVariants;

const session = await launch();
const rows = [];
const pages = {};
try {
  await storeBenchCharactersAndPreset(session, { presetId: "presetProbe", port: 9 });
  const chatId = "chatProbe0001";
  await session.sql(
    "INSERT INTO chats (id, last_update, name, user_character, characters, lore, instruction, create_date, messages, archived, total_tokens) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    [chatId, 1, "Probe", USER, JSON.stringify([USER, AI]), "[]", null, 1, JSON.stringify(benchMessages(CHAT)), 0, 0],
  );
  await session.navigate(`${pageOrigin}/chat/${chatId}`);
  await session.waitFor("the chat", () => session.execute(`return document.querySelectorAll(".formattedMessage p").length > 0 && document.querySelector('[title="Send"]') !== null`), {
    timeout: 60000,
  });
  await delay(3000);
  const snapshot = await session.execute(`
    const keep = (rule, drop) => {
      if (rule.cssRules !== undefined && !(rule instanceof CSSStyleRule)) {
        const inner = [...rule.cssRules].map((child) => keep(child, drop)).join("\\n");
        return rule.cssText.slice(0, rule.cssText.indexOf("{") + 1) + inner + "}";
      }
      const selector = rule instanceof CSSStyleRule ? rule.selectorText : rule.cssText.slice(0, rule.cssText.indexOf("{")).trim();
      return drop(selector, rule instanceof CSSStyleRule ? rule.style.cssText : "") ? "" : rule.cssText;
    };
    const css = (drop) => [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules]).map((rule) => keep(rule, drop)).join("\\n");
    const body = document.body.cloneNode(true);
    body.querySelectorAll("script").forEach((script) => script.remove());
    const message = [...document.querySelectorAll(".formattedMessage")].at(-1);
    const variants = arguments[0];
    return {
      body: body.innerHTML,
      htmlAttributes: [...document.documentElement.attributes].map((a) => a.name + '="' + a.value + '"').join(" "),
      message: message.outerHTML,
      css: Object.fromEntries(Object.entries(variants).map(([name, source]) => [name, css(new Function("selector", "text", "return (" + source + ")(selector, text)"))])),
    };`, [Object.fromEntries(Object.entries(variants).map(([name, { drop }]) => [name, drop.toString()]))]);

  const dir = mkdtempSync(join(tmpdir(), "text-change-probe-"));
  const write = (name, html) => {
    const file = join(dir, `${name.replace(/\W+/g, "-")}.html`);
    writeFileSync(file, html.replace("<html", `<html ${snapshot.htmlAttributes}`));
    pages[name] = file;
  };
  write("minimal page, one message", probePage(snapshot.message, ""));
  write("chat DOM, no CSS", probePage(snapshot.body, ""));
  for (const [name, css] of Object.entries(snapshot.css)) write(`chat DOM, ${name}`, probePage(snapshot.body, css + (variants[name].add ?? "")));

  await session.execute(probeSource + "; window.__probe = probe;");
  const web = webProcessBelow(session.driver.pid);
  const perChange = [];
  for (let round = 0; round <= ROUNDS; round += 1) {
    const before = mainThreadMs(web);
    await session.run(`await window.__probe([...document.querySelectorAll(".formattedMessage")].at(-1), ${CHANGES}, ${round === ROUNDS});`);
    perChange.push((mainThreadMs(web) - before) / CHANGES);
    await delay(500);
  }
  rows.push(["the program's chat page", { perChange: perChange.slice(0, ROUNDS), idle: perChange[ROUNDS] }]);
} finally {
  await session.close();
}
// The pages take turns, one round each, so that a busy spell on the machine falls on all of them alike
// rather than on the few measured during it.
const bare = Object.fromEntries(Object.keys(pages).map((name) => [name, { perChange: [], idle: 0 }]));
for (let round = 0; round < ROUNDS; round += 1) {
  for (const [name, file] of Object.entries(pages)) {
    // A window's first round of changes costs more while its caches fill; a long stream pays what the next one does.
    const { perChange, idle } = await bareRun(file, { rounds: 2, idle: round === 0 });
    bare[name].perChange.push(perChange[1]);
    if (round === 0) bare[name].idle = idle;
  }
}
for (const [name, result] of Object.entries(bare)) rows.push([`bare window: ${name}`, result]);

console.log(`web main-thread CPU per change of the last message (${CHAT}-message chat, ${CHANGES} changes 100 ms apart, ${ROUNDS} rounds; /proc ticks of ${TICK_MS} ms)`);
console.log(`${"".padEnd(56)}median    rounds                 idle (same span, no change)`);
for (const [name, { perChange, idle }] of rows) {
  console.log(`${name.padEnd(56)}${median(perChange).toFixed(2).padStart(6)} ms  (${perChange.map((v) => v.toFixed(2)).join(", ")})   ${idle.toFixed(2)} ms`);
}
