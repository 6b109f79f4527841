// Not a test: measures how long the character list of CHARACTERS characters takes to show its cards
// with their cached thumbnails, reached by an in-page navigation. The list draws its first part at
// once and the rest as the reader scrolls: the first figure ends when every drawn card shows its
// picture, the second when the list, scrolled to its end, has drawn every card.
// Baseline in the same run: the same characters without avatars; then every character gets a 1 MB
// avatar and the list is opened again. The ratio shows what the avatars cost the list (the list
// never reads them).
import { makePng } from "../../tests/e2e/fixtures.mjs";
import { launch } from "../../tests/e2e/harness.mjs";

const CHARACTERS = Number(process.env.LIST_CHARACTERS ?? 1_000);
const RUNS = 7;
const AVATAR_HEX_BYTES = 512 * 1024; // its hex text is 1 MiB of Base64-alphabet characters

const session = await launch();
try {
  await session.sql(
    `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $1 - 1)
     INSERT INTO characters (id, last_update, name, definition, greetings, tagline, creator_notes, avatar)
     SELECT printf('bench%06d', i), i, 'Character ' || i, 'A definition of some length.', '["Hello"]', 'A tagline', NULL, NULL FROM n`,
    [CHARACTERS],
  );
  // One real thumbnail, cached under every character's key.
  await session.run(
    `const bytes = Uint8Array.from(atob(args[0]), (char) => char.charCodeAt(0));
    const response = await fetch("calvora-ipc://localhost/process_image", {
      method: "POST",
      headers: { "Content-Type": "application/json", "Calvora-Invoke-Key": window.__calvoraIpc.key },
      body: JSON.stringify({ data: Array.from(bytes), maxDimension: 512 }),
    });
    const thumbnail = new Blob([await response.arrayBuffer()], { type: "image/webp" });
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open("cache", 1);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const ids = (await (await fetch("calvora-ipc://localhost/plugin%3Asql%7Cselect", {
      method: "POST",
      headers: { "Content-Type": "application/json", "Calvora-Invoke-Key": window.__calvoraIpc.key },
      body: JSON.stringify({ db: "sqlite:data.db", query: "SELECT id FROM characters", values: [] }),
    })).json()).map((row) => row.id);
    const transaction = db.transaction("thumbnails", "readwrite");
    for (const id of ids) transaction.objectStore("thumbnails").put(thumbnail, id + "_512");
    await new Promise((resolve, reject) => { transaction.oncomplete = resolve; transaction.onerror = () => reject(transaction.error); });
    db.close();`,
    [makePng(600, 300).toString("base64")],
  );

  // Goes elsewhere, then to the list, and waits until every drawn card shows its decoded thumbnail;
  // with `toEnd`, keeps scrolling to the list's end until every character's card is drawn.
  const openList = (toEnd) =>
    session.run(
      `const [characters, toEnd] = args;
      const go = (path) => { history.pushState({}, "", path); dispatchEvent(new PopStateEvent("popstate")); };
      go("/about");
      await new Promise((resolve) => { const wait = () => document.querySelector("[data-character-card]") ? requestAnimationFrame(wait) : resolve(); wait(); });
      const started = performance.now();
      go("/characters");
      await new Promise((resolve) => {
        const check = () => {
          // Every character has a thumbnail, the first-run user character included, so every card drawn must show one.
          const cards = document.querySelectorAll("[data-character-card]");
          const images = document.querySelectorAll("[data-character-card] img");
          const shown = cards.length > 0 && images.length === cards.length && [...images].every((img) => img.complete && img.naturalWidth > 0);
          if (shown && (!toEnd || cards.length === characters + 1)) return resolve();
          if (toEnd && cards.length > 0) cards[0].closest("main").scrollTop = 1e9;
          requestAnimationFrame(check);
        };
        check();
      });
      return performance.now() - started;`,
      [CHARACTERS, toEnd],
    );

  const median = async (toEnd) => {
    const times = [];
    for (let run = 0; run < RUNS; run++) times.push(await openList(toEnd));
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];
  };

  const baseline = [await median(false), await median(true)];
  await session.sql(`UPDATE characters SET avatar = 'data:image/webp;base64,' || hex(randomblob(${AVATAR_HEX_BYTES}))`);
  const [{ total }] = await session.select("SELECT sum(length(avatar)) AS total FROM characters");
  const withAvatars = [await median(false), await median(true)];

  const row = (label, index) =>
    `${label.padEnd(44)}${baseline[index].toFixed(0).padStart(6)} ms ${withAvatars[index].toFixed(0).padStart(6)} ms  ×${(withAvatars[index] / baseline[index]).toFixed(2)}`;
  console.log(`${CHARACTERS} characters, avatars ${(total / 1024 / 1024).toFixed(0)} MiB in the database, median of ${RUNS} openings`);
  console.log(`${"".padEnd(44)}baseline: no avatars  1 MB avatar each`);
  console.log(row("opening: the first cards with thumbnails", 0));
  console.log(row("scrolled to the end: every card drawn", 1));
} finally {
  await session.close();
}
