// Not a test: in the real program, scrolls one message of MESSAGE_BYTES (default 100,000) into view,
// its text shaped to make formatting and layout slow, and the same for a plain message of the same
// size, in alternating rounds; prints the longest time the page's main thread was held meanwhile
// (the longest gap between turns of a zero-delay timer running the whole time), as medians of the
// rounds, and their ratio.
import { insertPreset } from "../../tests/e2e/fixtures.mjs";
import { launch, pageOrigin } from "../../tests/e2e/harness.mjs";

const SIZE = Number(process.env.MESSAGE_BYTES ?? 100_000);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const USER = "Aann0000001";
const AI = "Bcy00000001";

const repeated = (unit) => unit.repeat(Math.ceil(SIZE / unit.length)).slice(0, SIZE);
const KINDS = [
  ["emphasis runs '_a*'", repeated("_a*")],
  ["one long word", repeated("a")],
  ["plain prose", repeated("The freighter's engine coughed twice and settled into a low hum. ")],
];

const message = (id, characterId, content) => ({ id, characterId, content, reasoning: "", activeIndex: 0, alternatives: [] });

// Opens the chat at its end, then scrolls to its first message while a timer measures the gaps.
const HOLD_SCRIPT = `
  const area = document.querySelector("[data-role=message-area]");
  let longest = 0;
  let last = performance.now();
  let running = true;
  const beat = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) setTimeout(beat, 0);
  };
  setTimeout(beat, 0);
  await new Promise((resolve) => setTimeout(resolve, 300));
  longest = 0;
  area.scrollTop = 0;
  const started = performance.now();
  while (performance.now() - started < 4000) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    const first = document.querySelector("[data-message-id] .messageText");
    if (first !== null && first.textContent.length >= ${SIZE} - 50 && performance.now() - started > 1500) break;
  }
  running = false;
  return longest;`;

const session = await launch();
try {
  const sql = (query, values = []) => session.sql(query, values);
  await session.waitFor("the database", () => sql("SELECT 1").then(() => true));
  for (const [id, name] of [[USER, "Ann"], [AI, "Cy"]]) {
    await sql("INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES (?, 1, ?, '', '[]', '')", [id, name]);
  }
  await insertPreset(session, { id: "presetHold01", url: "http://127.0.0.1:9", name: "Bench", model: "m" });
  await session.execute("localStorage.setItem('settings', JSON.stringify({ theme: 'cyber', preset: 'presetHold01' }))");
  // Short messages below the long one, enough to keep it out of view (and unformatted) at first.
  const filler = Array.from({ length: 60 }, (_, index) => message(`f${index}`, index % 2 ? AI : USER, "A short line.\n\nAnd a second paragraph, to take room."));
  const holds = new Map(KINDS.map(([name]) => [name, []]));
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const [name, text] of KINDS) {
      const id = `hold${round}${KINDS.findIndex(([kind]) => kind === name)}xx`.padEnd(11, "x");
      // A text of its own each round: the page keeps the HTML of texts it formatted lately.
      const content = `${round}${text.slice(1)}`;
      await sql(
        "INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES (?, 1, 'Hold', ?, ?, '[]', 1, ?)",
        [id, USER, JSON.stringify([USER, AI]), JSON.stringify([message(`long${round}`, AI, content), ...filler])],
      );
      await session.navigate(`${pageOrigin}/chat/${id}`);
      await session.waitFor("the chat", () => session.execute("return document.querySelectorAll('[data-message-id]').length === 61"));
      holds.get(name).push(await session.run(HOLD_SCRIPT));
    }
  }
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const plain = median(holds.get("plain prose"));
  console.log(`Longest main-thread hold while one ${SIZE}-character message comes into view (median of ${ROUNDS} rounds):`);
  for (const [name, values] of holds) {
    console.log(`  ${name.padEnd(22)} ${median(values).toFixed(0).padStart(6)} ms  (${(median(values) / plain).toFixed(2)}x plain)  rounds: ${values.map((v) => v.toFixed(0)).join(", ")}`);
  }
} finally {
  await session.close();
}
