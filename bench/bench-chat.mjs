import { insertPreset } from "../tests/e2e/fixtures.mjs";

// The long chat the chat benchmarks open: two characters taking turns with short Markdown paragraphs.
export const USER = "Aann0000001";
export const AI = "Bcy00000001";

export function benchMessages(count) {
  const paragraph = 'She said "hello there" and *smiled*. It\'s a **long** day at the harbour, and the gulls are loud.';
  return Array.from({ length: count }, (_, index) => ({
    id: `m${String(index).padStart(10, "0")}`,
    characterId: index % 2 === 0 ? USER : AI,
    content: `${paragraph}\n\n${paragraph} (${index})`,
    reasoning: "",
    activeIndex: 0,
    alternatives: [],
    ...(index % 2 === 1 ? { meta: { createdAt: 1, model: "Bench / m", timeTaken: 1.5, tokens: 40 } } : {}),
  }));
}

/** Stores the two characters and a preset for the paced model server on `port`, and chooses it. */
export async function storeBenchCharactersAndPreset(session, { presetId, port }) {
  const sql = (query, values) => session.sql(query, values);
  await session.waitFor("the database", () => sql("SELECT 1", []).then(() => true));
  for (const [id, name] of [
    [USER, "Ann"],
    [AI, "Cy"],
  ]) {
    await sql("INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES (?, ?, ?, ?, ?, ?)", [id, 1, name, "Someone.", "[]", ""]);
  }
  await insertPreset(session, { id: presetId, url: `http://127.0.0.1:${port}`, name: "Bench", model: "m" });
  await session.execute("localStorage.setItem('settings', JSON.stringify({ preset: arguments[0] }))", [presetId]);
}
