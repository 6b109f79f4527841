import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { CHAT_LOOKUPS, inPageHelpers, insertPreset, makePng, pageStarted, readPng, resizeView } from "./fixtures.mjs";
import { launch, pageOrigin } from "./harness.mjs";
import { programWindow } from "./x-input.mjs";

const ANN = "Aann0000001";
const CY = "Bcy00000001";
const BOB = "Cbob0000001";
const PRESET = "presetScr01";
const CHAT = "chatScreen1";
const THEMES = ["cyber", "dark", "forest", "dracula", "winter", "pastel"];
const SIZES = [[1280, 900], [800, 600]];
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// Lookups run inside the page and measure what the window shows.
const dom = `${CHAT_LOOKUPS}
  const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }; };
  const list = (role) => document.querySelector("[data-role=" + role + "]");
  const fill = (el, text) => { el.focus(); el.textContent = text; el.dispatchEvent(new InputEvent("input", { bubbles: true })); };
  const setValue = (el, value) => {
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const settled = () => document.getAnimations().length === 0;
`;

describe("screens as the window draws them", () => {
  let session;
  const inPage = (body, ...args) => inPageHelpers(session, dom).inPage(body, ...args);
  const until = (description, body, ...args) => inPageHelpers(session, dom).until(description, body, ...args);
  const sql = (query, values = []) => session.sql(query, values);

  /** Real key presses, sent to whatever has the focus. */
  async function keys(...presses) {
    const actions = presses.flatMap((key) => [{ type: "keyDown", value: key }, { type: "keyUp", value: key }]);
    await session.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
    await session.command("DELETE", "/actions");
  }
  const BACKSPACE = "\uE003";
  const typeText = (text) => keys(...text);

  const resize = (size) => resizeView(session, size);

  async function usePage(path, { theme = "cyber", preset = PRESET } = {}) {
    await session.execute("localStorage.setItem('settings', JSON.stringify({ theme: arguments[0], preset: arguments[1] ?? undefined }))", [theme, preset]);
    await session.navigate(`${pageOrigin}${path}`);
    await until(`${path} in ${theme}`, "return location.pathname === arguments[0] && document.documentElement.dataset.theme === arguments[1] && document.querySelector('#main') !== null", path, theme);
  }

  /** The window as drawn, read pixel by pixel. */
  async function drawn(name) {
    await session.run("await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))");
    return readPng(readFileSync(await session.screenshot(name)));
  }

  const isRed = ([r, g, b]) => r > 150 && g < 100 && b < 100;
  const isBlue = ([r, g, b]) => b > 150 && r < 100 && g < 100;

  before(async () => {
    session = await launch();
    await pageStarted(session);
    // Each character's picture is 600×400, left half red and right half blue, cached as the pipeline
    // caches it: fitted into 512 pixels by the host.
    const thumbnail = await session.exchange("process_image", { data: [...makePng(600, 400)], maxDimension: 512 }, { accept: "application/octet-stream" });
    assert.equal(thumbnail.status, "ok", thumbnail.body);
    for (const [id, name, tagline] of [[ANN, "Ann", "The one typing"], [CY, "Cy", "A pilot"], [BOB, "Bob", ""]]) {
      await sql("INSERT INTO characters (id, last_update, name, definition, greetings, tagline) VALUES (?, 1, ?, ?, '[]', ?)", [id, name, `${name} is a character.`, tagline]);
      await session.run(
        `const request = indexedDB.open("cache", 1);
        const db = await new Promise((resolve, reject) => { request.onsuccess = () => resolve(request.result); request.onerror = () => reject(request.error); });
        const write = db.transaction("thumbnails", "readwrite");
        write.objectStore("thumbnails").put(new Blob([Uint8Array.from(atob(args[1]), (c) => c.charCodeAt(0))], { type: "image/webp" }), args[0] + "_512");
        await new Promise((resolve, reject) => { write.oncomplete = resolve; write.onerror = () => reject(write.error); });
        db.close();`,
        [id, thumbnail.body],
      );
    }
    await insertPreset(session, { id: PRESET, url: "http://127.0.0.1:9/v1", name: "Local model" });
    await sql("INSERT INTO chats (id, last_update, name, user_character, characters, lore, create_date, messages) VALUES (?, 1, 'Harbour', ?, ?, '[]', 1, '[]')", [
      CHAT, ANN, JSON.stringify([ANN, CY, BOB]),
    ]);
  });

  after(() => session?.close());

  test("the slash-command lists stand above the composer, 32rem wide, one line per description, at both sizes in every theme", async () => {
    // Where a list is drawn beside the composer's row and the window, and whether its rows read on one line each.
    const measure = `const el = list(arguments[0]);
      if (!shown(el) || !settled()) return null;
      const row = composer().parentElement;
      const details = [...el.querySelectorAll("a > span:last-child")];
      return {
        list: box(el), row: box(row), composer: box(composer()), view: { width: innerWidth, height: innerHeight },
        rows: details.length,
        oneLine: details.every((span) => span.getBoundingClientRect().height <= parseFloat(getComputedStyle(span).lineHeight) * 1.5),
        onTop: [...el.querySelectorAll("a")].every((a) => { const r = a.getBoundingClientRect(); return a.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)); }),
      };`;
    for (const size of SIZES) {
      await resize(size);
      for (const theme of THEMES) {
        await usePage(`/chat/${CHAT}`, { theme });
        await until("the composer", "return shown(composer())");
        await inPage("composer().focus()");
        for (const [typed, role, count] of [["/", "command-list", 7], ["send-as ", "character-list", 2]]) {
          await typeText(typed);
          const seen = await until(`the ${role}`, measure, role);
          const where = `${role} at ${size.join("×")} in ${theme}: ${JSON.stringify(seen)}`;
          assert.equal(seen.rows, count, where);
          assert.equal(seen.list.width, Math.min(512, seen.row.width), where);
          assert.equal(seen.list.left, seen.row.left, where);
          assert.ok(seen.list.bottom <= seen.composer.top, where);
          assert.ok(seen.list.top >= 48, where);
          assert.ok(seen.oneLine && seen.onTop, where);
        }
        await session.screenshot(`screens-picker-${theme}-${size.join("x")}`);
        await inPage("fill(composer(), '')");
      }
    }
  });

  test("avatars fill their squares with the cropped picture on the chat list, the creation page and its picker", async () => {
    await resize(SIZES[0]);
    // Every avatar with a picture in the squares the page draws, with its picture box and the square that holds it.
    const squares = `return [...document.querySelectorAll(arguments[0])].filter((holder) => shown(holder) && holder.querySelector("img")).map((holder) => {
        const picture = holder.querySelector("img");
        return picture.complete ? { holder: box(holder), picture: box(picture) } : null;
      });`;
    const check = async (where, selector, edge, count) => {
      const found = await until(`${count} pictures on ${where}`, `const all = (() => { ${squares} })(); return all.length === arguments[1] && all.every(Boolean) && settled() && all;`, selector, count);
      const window = await drawn(`screens-avatars-${where.replaceAll(" ", "-")}`);
      for (const { holder, picture } of found) {
        assert.deepEqual([holder.width, holder.height, picture.width, picture.height], [edge, edge, edge, edge], `${where}: ${JSON.stringify({ holder, picture })}`);
        const at = (fx, fy) => window.at(Math.round(holder.left + holder.width * fx), Math.round(holder.top + holder.height * fy));
        assert.ok([at(0.2, 0.15), at(0.2, 0.85)].every(isRed) && [at(0.8, 0.15), at(0.8, 0.85)].every(isBlue), `${where}: ${JSON.stringify([at(0.2, 0.15), at(0.2, 0.85), at(0.8, 0.15), at(0.8, 0.85)])}`);
      }
    };

    await usePage("/chats");
    await check("the chat list", "[data-role=chat-card] .flex-wrap > span", 72, 3);

    await usePage("/create-chat");
    const search = "document.querySelector('input[placeholder=\"Search Characters\"]')";
    for (const name of ["Cy", "Bob"]) {
      await until(`${name} added`, `const el = ${search}; if (!shown(el)) return false;
        el.focus(); setValue(el, arguments[0]); el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
        return [...document.querySelectorAll("[data-role=selected-character]")].some((card) => card.innerText.includes(arguments[0]));`, name);
    }
    await inPage(`${search}.blur()`);
    await check("the creation page", "[data-role=selected-character] > div:first-child", 80, 2);
    await inPage(`setValue(${search}, ""); ${search}.focus()`);
    await check("the character picker", "[data-role=character-options] a > span:first-child", 48, 1);
  });

  test("the composer shows its placeholder again once everything typed is deleted, and keeps no draft", async () => {
    await resize(SIZES[0]);
    const placeholder = "getComputedStyle(composer(), '::before').content";
    const stored = () => session.execute("return localStorage.getItem(arguments[0])", [`chat-draft-${CHAT}`]);
    await session.execute("localStorage.removeItem(arguments[0])", [`chat-draft-${CHAT}`]);
    await usePage(`/chat/${CHAT}`);
    await until("the composer", "return shown(composer())");
    assert.equal(await inPage(`return ${placeholder}`), '"Send a message..."');
    await inPage("composer().focus()");
    await typeText("Hi there");
    await until("the typed text", "return composer().innerText === 'Hi there'");
    assert.equal(await inPage(`return ${placeholder}`), "none");
    await keys(...Array(8).fill(BACKSPACE));
    await until("the placeholder back", `return ${placeholder} === '"Send a message..."'`);
    assert.ok(["", null].includes(await stored()), JSON.stringify(await stored()));

    await usePage("/chats");
    await usePage(`/chat/${CHAT}`);
    await until("the placeholder after reopening", `return shown(composer()) && ${placeholder} === '"Send a message..."'`);
  });

  test("small things: a disabled card takes no hover border, top-bar buttons stand apart, a preset's title keeps to one line", async () => {
    await resize(SIZES[0]);
    await usePage("/intro", { preset: null });
    const card = await until("the disabled step", "const el = document.querySelector('[data-step=create-chat]'); return shown(el) && settled() && el;");
    await session.command("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: { [ELEMENT]: card[ELEMENT] }, x: 0, y: 0 }] }],
    });
    const borders = await inPage(`return ["create-chat", "characters"].map((step) => getComputedStyle(document.querySelector("[data-step=" + step + "]")).borderTopColor);`);
    assert.equal(await inPage("return document.querySelector('[data-step=create-chat]').matches(':hover')"), true);
    assert.equal(borders[0], borders[1]);
    await session.command("DELETE", "/actions");

    for (const size of SIZES) {
      await resize(size);
      for (const path of ["/characters", "/lore"]) {
        await usePage(path);
        const buttons = await until(`the buttons of ${path}`, "const all = [...document.querySelectorAll('#button-slot .btn')].filter(shown); return all.length > 1 && settled() && all.map(box);");
        for (const [left, right] of buttons.slice(1).map((next, index) => [buttons[index], next])) {
          assert.ok(right.left - left.right >= 4, `${path} at ${size.join("×")}: ${JSON.stringify(buttons)}`);
        }
        assert.ok(buttons.at(-1).right <= size[0], `${path} at ${size.join("×")}: ${JSON.stringify(buttons)}`);
      }
      await usePage("/presets");
      const title = await until("the preset card", "const el = [...document.querySelectorAll('.card-title')].find(shown); return el && settled() && { height: box(el).height, line: parseFloat(getComputedStyle(el).lineHeight) };");
      assert.ok(title.height < title.line * 1.5, `at ${size.join("×")}: ${JSON.stringify(title)}`);
    }
  });

  test("in a short window the side bar's entries stand in one column that scrolls down to About, never sideways", async () => {
    for (const size of [[800, 480], [640, 480]]) {
      await resize(size);
      await usePage("/chats");
      const window = await programWindow(session);
      const list = "document.querySelector('#sidebar ul')";
      const entries = `[...${list}.querySelectorAll('a')]`;
      const column = await until("the side bar", `return settled() && ${entries}.map((el) => ({ label: el.innerText.trim(), ...box(el) }));`);
      const at = size.join("×");
      assert.equal(column.length, 12, at);
      assert.ok(column.every((entry) => entry.left === column[0].left && entry.width === column[0].width), `${at}: ${JSON.stringify(column)}`);
      assert.ok(column.slice(1).every((entry, index) => entry.top >= column[index].bottom), `${at}: ${JSON.stringify(column)}`);
      const sideways = `[${list}, document.getElementById('sidebar')].some((el) => el.scrollWidth > el.clientWidth)`;
      assert.equal(await inPage(`return ${sideways}`), false, at);

      // The real wheel over the list brings About into its view, where the pointer then picks it.
      const shownInList = `const about = ${entries}.at(-1); const view = box(${list}); const place = box(about); return place.top >= view.top && place.bottom <= view.bottom && place;`;
      const listBox = await inPage(`return box(${list})`);
      window.pointAt(listBox.left + listBox.width / 2, listBox.top + listBox.height / 2);
      for (let notches = 0; !(await inPage(shownInList)); notches++) {
        assert.ok(notches < 20, `${at}: About never came into the list's view`);
        window.wheel("down");
        await session.run("await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))");
      }
      assert.ok((await inPage(`return ${list}.scrollTop`)) > 0, `${at}: the list did not need to scroll`);
      assert.equal(await inPage(`return ${sideways}`), false, at);
      await session.run("await new Promise((resolve) => setTimeout(resolve, 300))");
      const about = await until("About in the list's view once the scroll ends", shownInList);
      window.click(about.left + about.width / 2, about.top + about.height / 2);
      await until("the About page", "return location.pathname === '/about'");
    }
  });

  test("in a narrow window the characters page's bar and the preset form stand inside it, the form with a margin", async () => {
    // Each box of the bar with whether its content overflows it.
    const barBoxes = `return settled() && [document.querySelector("header span"), ...[...document.querySelectorAll("#button-slot .btn")].filter(shown)].map((el) => ({
      text: el.innerText.replace(/\\s+/g, " ").trim(), ...box(el), overflows: el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight,
    }));`;
    for (const size of [[500, 400], [600, 400]]) {
      await resize(size);
      const at = size.join("×");
      await usePage("/characters");
      const [title, ...buttons] = await until(`the bar at ${at}`, `const all = (() => { ${barBoxes} })(); return all && all.length === 4 && all;`);
      const seen = `${at}: ${JSON.stringify([title, ...buttons])}`;
      assert.deepEqual([title, ...buttons].map((el) => el.text), ["Characters", "Import Character", "Import from PNG", "+ Create Character"], seen);
      assert.ok([title, ...buttons].every((el) => !el.overflows && el.top >= 0 && el.bottom <= 48), seen);
      assert.ok(buttons[0].left >= title.right, seen);
      for (const [left, right] of buttons.slice(1).map((next, index) => [buttons[index], next])) assert.ok(right.left - left.right >= 4, seen);
      assert.ok(buttons.at(-1).right <= size[0], seen);
      await session.screenshot(`screens-characters-${at}`);

      await usePage("/create-preset");
      const fields = await until(
        `the preset form at ${at}`,
        "const all = [...document.querySelectorAll('#main input, #main select, #main textarea, #main fieldset, #main .btn')].filter(shown); return settled() && all.length > 10 && all.map(box);",
      );
      assert.ok(fields.every((field) => field.left >= 16 && field.right <= size[0] - 16), `${at}: ${JSON.stringify(fields)}`);
      await session.screenshot(`screens-preset-form-${at}`);
    }
  });
});
