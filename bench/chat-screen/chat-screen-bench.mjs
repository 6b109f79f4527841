// Not a test: measures the chat page in the real webview. A chat of 2,000 messages is opened (cold,
// by loading the page at its address, and warm, by an in-page navigation), then a reply of PARTS
// stream parts arrives at a steady pace. A probe on the page's main thread adds up the time the
// thread was busy with other work while the reply streamed, minus the same measure while idle;
// divided by the parts, that is what one stream part costs the page (script, style and layout).
import { launch, pageOrigin } from "../../tests/e2e/harness.mjs";
import { AI, benchMessages, storeBenchCharactersAndPreset, USER } from "../bench-chat.mjs";
import { startPacedServer } from "../paced-model-server.mjs";

const MESSAGES = Number(process.env.CHAT_MESSAGES ?? 2_000);
const PARTS = 400;
const PART_INTERVAL_MS = 25;
const PRESET = "presetBench1";
const CHAT = "chatBench001";

// Two replies of PARTS parts each: one dense with markup (emphasis and a quotation in every part), the
// other plain prose as models mostly write it; the Markdown of the growing message is the main cost.
const prose = "The tide came in slowly over the stones, and the harbour lights came on one by one while the gulls settled. ".split(" ");
const replyKinds = [
  { name: "dense markup", piece: (sent) => (sent % 40 === 39 ? "\n\n" : sent % 7 === 0 ? ` "word${sent}"` : ` *word${sent}*`) },
  { name: "plain prose", piece: (sent) => (sent % 60 === 59 ? "\n\n" : ` ${prose[sent % prose.length] || "and"}`) },
];

// Adds up how long the main thread was taken by other work during `ms` milliseconds.
const busyProbe = `
  const until = performance.now() + args[0];
  let busy = 0;
  let last = performance.now();
  const channel = new MessageChannel();
  await new Promise((resolve) => {
    channel.port1.onmessage = () => {
      const now = performance.now();
      if (now - last > 1) busy += now - last;
      last = now;
      if (now >= until) resolve();
      else channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
  });
  return busy;
`;

const { server } = await startPacedServer({
  parts: PARTS,
  intervalMs: PART_INTERVAL_MS,
  piece: (sent, request) => replyKinds[request % replyKinds.length].piece(sent),
});
const session = await launch();
try {
  const sql = (query, values) => session.sql(query, values);
  await storeBenchCharactersAndPreset(session, { presetId: PRESET, port: server.address().port });
  const body = JSON.stringify(benchMessages(MESSAGES));
  await sql(
    "INSERT INTO chats (id, last_update, name, user_character, characters, lore, instruction, create_date, messages, archived, total_tokens) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    [CHAT, 1, "Bench", USER, JSON.stringify([USER, AI]), "[]", null, 1, body, 0, 0],
  );

  // Shown: every message has its place, and the end of the chat, where the view opens, is drawn.
  const shown = `(() => { const all = document.querySelectorAll("[data-message-id]"); return all.length === ${MESSAGES} && all[all.length - 1].querySelector(".messageText") !== null; })()`;
  await session.navigate(`${pageOrigin}/chat/${CHAT}`);
  const cold = await session.run(`
    while (!${shown}) await new Promise((resolve) => requestAnimationFrame(resolve));
    return performance.now();`);

  await session.navigate(`${pageOrigin}/about`);
  const warm = await session.run(`
    const start = performance.now();
    history.pushState({}, "", "/chat/${CHAT}");
    dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
    while (!${shown}) await new Promise((resolve) => requestAnimationFrame(resolve));
    return performance.now() - start;`);

  const streamMs = PARTS * PART_INTERVAL_MS;
  console.log(`chat of ${MESSAGES} messages, replies of ${PARTS} parts every ${PART_INTERVAL_MS} ms`);
  console.log(`open (page load to the chat shown): ${cold.toFixed(0)} ms`);
  console.log(`open (in-page navigation to the chat shown): ${warm.toFixed(0)} ms`);
  for (const kind of replyKinds) {
    const idleBusy = await session.run(busyProbe, [streamMs]);
    const streamed = await session.run(`
      const composer = document.querySelector('[contenteditable][data-placeholder="Send a message..."]');
      composer.textContent = "";
      composer.dispatchEvent(new InputEvent("input", { bubbles: true }));
      composer.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      while (!document.querySelector('[title="Stop"]')) await new Promise((resolve) => setTimeout(resolve, 1));
      ${busyProbe.replace("args[0]", String(streamMs)).replace("return busy;", "")}
      const busyDuring = busy;
      while (document.querySelector('[title="Stop"]')) await new Promise((resolve) => setTimeout(resolve, 5));
      const rendered = document.querySelectorAll("[data-message-id]");
      return { busy: busyDuring, messages: rendered.length, drawn: document.querySelectorAll("[data-message-id] .messageText").length, tail: rendered[rendered.length - 1].innerText.length };
    `);
    const perPart = Math.max(0, streamed.busy - idleBusy) / PARTS;
    console.log(`reply of ${kind.name}: main thread busy ${streamed.busy.toFixed(0)} ms while streaming, ${idleBusy.toFixed(0)} ms while idle`);
    console.log(`  page cost per stream part: ${perPart.toFixed(2)} ms; messages after the reply: ${streamed.messages} (${streamed.drawn} drawn); reply text length ${streamed.tail}`);
  }
} finally {
  await session.close();
  server.close();
}
