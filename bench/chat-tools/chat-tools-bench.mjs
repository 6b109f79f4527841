// Not a test: measures the chat list and find in chat in the real webview.
//
// Chat list: 1,000 chats of 200 messages each. The figure is an in-page navigation to the list until
// the first part of its cards is drawn. Baselines of the same run: the same navigation to a page without data, and
// reading every chat with its messages through the bridge (what the list would cost if it did).
//
// Find: a chat of 2,000 messages, the find bar open; each keystroke's cost is the time from the
// field's input event until the page has updated and laid out again (and, second figure, until the
// next timer, which also waits for a frame drawn meanwhile). Baseline: the same keystrokes in a chat
// of 20 messages.
import { insertPreset } from "../../tests/e2e/fixtures.mjs";
import { launch, pageOrigin } from "../../tests/e2e/harness.mjs";

const CHATS = Number(process.env.LIST_CHATS ?? 1_000);
const MESSAGES_PER_CHAT = 200;
const FIND_MESSAGES = 2_000;
const USER = "Aann0000001";
const AI = "Bcy00000001";
const OTHER = "Cbob0000001";
const PRESET = "presetBench2";

const paragraph = 'She said "hello there" and *smiled*. It\'s a long day at the harbour, and the gulls are loud.';
const messages = (count, prefix) =>
  Array.from({ length: count }, (_, index) => ({
    id: `${prefix}${String(index).padStart(8, "0")}`,
    characterId: index % 2 === 0 ? USER : AI,
    content: `${paragraph} (${index})${index % 97 === 0 ? " The lighthouse blinks." : ""}`,
    reasoning: "",
    activeIndex: 0,
    alternatives: [],
  }));

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const session = await launch();
try {
  const sql = (query, values = []) => session.sql(query, values);
  await session.waitFor("the database", () => sql("SELECT 1").then(() => true));
  for (const [id, name] of [
    [USER, "Ann"],
    [AI, "Cy"],
    [OTHER, "Bob"],
  ]) {
    await sql("INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES (?, 1, ?, 'Someone.', '[]', '')", [id, name]);
  }
  await insertPreset(session, { id: PRESET, url: "http://127.0.0.1:9", name: "Bench", model: "m" });
  await session.execute("localStorage.setItem('settings', JSON.stringify({ preset: arguments[0] }))", [PRESET]);

  const insertChat = (id, name, body, n) =>
    sql(
      "INSERT INTO chats (id, last_update, name, user_character, characters, lore, instruction, create_date, messages, archived, total_tokens) VALUES (?, ?, ?, ?, ?, '[]', NULL, ?, ?, 0, 0)",
      [id, n, name, USER, JSON.stringify([USER, AI, OTHER]), n, body],
    );
  // One chat is written through the bridge; the database copies it into the rest.
  await insertChat("listChat0000", "", JSON.stringify(messages(MESSAGES_PER_CHAT, "m")), 1);
  await sql(
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${CHATS - 1})
     INSERT INTO chats (id, last_update, name, user_character, characters, lore, instruction, create_date, messages, archived, total_tokens)
     SELECT printf('listChat%04d', i), i, CASE WHEN i % 3 = 0 THEN 'Chat ' || i ELSE '' END, user_character, characters, lore, instruction, i, messages, i % 10 = 0, 0
     FROM n, chats WHERE chats.id = 'listChat0000'`,
  );
  await insertChat("findChatBig1", "Find big", JSON.stringify(messages(FIND_MESSAGES, "f")), 0);
  await insertChat("findChatLow1", "Find small", JSON.stringify(messages(20, "s")), 0);

  const navigate = (path, ready) =>
    session.run(`
      const start = performance.now();
      history.pushState({}, "", ${JSON.stringify(path)});
      dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
      while (!(${ready})) await new Promise((resolve) => requestAnimationFrame(resolve));
      return performance.now() - start;`);

  await session.navigate(`${pageOrigin}/about`);
  // The page's own first navigation must have ended, or it would undo the ones measured here.
  await session.waitFor("the page", () => session.execute(`return location.pathname === "/about" && document.querySelector("main h1") !== null`));
  const [{ shownCards }] = await sql("SELECT count(*) AS shownCards FROM chats WHERE archived = 0");
  // The list draws its cards a part at a time as the reader scrolls: open means its first part is drawn.
  const firstPart = Math.min(40, shownCards);
  const listReady = `document.querySelectorAll("[data-role=chat-card]").length >= ${firstPart}`;
  const aboutReady = `location.pathname === "/about" && document.querySelector("main h1") !== null`;
  const runs = { list: [], blank: [], fullRead: [] };
  for (let round = 0; round < 5; round += 1) {
    runs.list.push(await navigate("/chats", listReady));
    runs.blank.push(await navigate("/about", aboutReady));
    runs.fullRead.push(
      await session.run(`
        const start = performance.now();
        const response = await fetch("calvora-ipc://localhost/" + encodeURIComponent("plugin:sql|select"), {
          method: "POST",
          headers: { "Content-Type": "application/json", "Calvora-Callback": "1", "Calvora-Error": "2", "Calvora-Invoke-Key": window.__calvoraIpc.key },
          body: JSON.stringify({ db: "sqlite:data.db", query: "SELECT * FROM chats WHERE id LIKE 'listChat%'", values: [] }),
        });
        const rows = await response.json();
        if (rows.length !== ${CHATS}) throw new Error("read " + rows.length + " chats");
        return performance.now() - start;`),
    );
  }
  const list = median(runs.list);
  console.log(`chat list: ${CHATS} chats of ${MESSAGES_PER_CHAT} messages (and the two find chats), ${shownCards} cards to show, the first ${firstPart} drawn (median of 5)`);
  console.log(`  open the list: ${list.toFixed(0)} ms (goal: under 1000 ms)`);
  console.log(`  baseline, open a page without data: ${median(runs.blank).toFixed(0)} ms; ratio ${(list / median(runs.blank)).toFixed(1)}`);
  console.log(`  baseline, read every chat with its messages: ${median(runs.fullRead).toFixed(0)} ms; ratio ${(list / median(runs.fullRead)).toFixed(2)}`);

  const keystrokes = async (chatId, count) => {
    await session.navigate(`${pageOrigin}/chat/${chatId}`);
    await session.waitFor("the chat", () => session.execute(`return document.querySelectorAll("[data-message-id]").length === ${count}`));
    return session.run(`
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true, cancelable: true }));
      const field = document.querySelector('input[placeholder="Find in chat..."]');
      while (document.activeElement !== field) await new Promise((resolve) => requestAnimationFrame(resolve));
      const area = document.querySelector("[data-role=message-area]");
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      const times = [];
      const untilTimer = [];
      for (const text of ["l", "li", "lig", "ligh", "light", "lighth", "lightho", "lighthou", "lighthous", "lighthouse", "lighthous", "lightho", "x", ""]) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        const start = performance.now();
        setter.call(field, text);
        field.dispatchEvent(new Event("input", { bubbles: true }));
        // Vue applies the change, and the page its scroll to the match, in microtasks; reading the
        // height then lays the page out.
        for (let turn = 0; turn < 10; turn += 1) await Promise.resolve();
        void area.scrollHeight;
        times.push(performance.now() - start);
        await new Promise((resolve) => setTimeout(resolve, 0));
        untilTimer.push(performance.now() - start);
      }
      return { times, untilTimer, counter: document.querySelector("[data-role=match-counter]").innerText };`);
  };
  const big = await keystrokes("findChatBig1", FIND_MESSAGES);
  const small = await keystrokes("findChatLow1", 20);
  const bigMedian = median(big.times);
  console.log(`find: ${big.times.length} keystrokes into the find field`);
  console.log(`  chat of ${FIND_MESSAGES} messages: median ${bigMedian.toFixed(2)} ms, slowest ${Math.max(...big.times).toFixed(2)} ms (goal: under 16 ms)`);
  console.log(`  baseline, chat of 20 messages: median ${median(small.times).toFixed(2)} ms; ratio ${(bigMedian / median(small.times)).toFixed(1)}`);
  console.log(`  until the next timer (painting included): median ${median(big.untilTimer).toFixed(2)} ms; 20 messages ${median(small.untilTimer).toFixed(2)} ms`);
} finally {
  await session.close();
}
