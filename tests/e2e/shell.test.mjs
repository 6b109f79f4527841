import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, afterEach, before, describe, test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { resizeView } from "./fixtures.mjs";
import { launch, makeProfile, pageOrigin, runProgram, stopLeftoverPrograms } from "./harness.mjs";
import { programWindow } from "./x-input.mjs";

afterEach(stopLeftoverPrograms);

const themes = ["cyber", "dark", "forest", "dracula", "winter", "pastel"];
const pageReady = "return document.querySelector('#main') !== null";

describe("front-end shell", () => {
  let session;
  const profile = makeProfile();
  before(async () => {
    session = await launch({ profile });
    await session.waitFor("the shell", () => session.execute(pageReady));
  });
  after(() => session?.close());

  test("a fresh profile starts at the getting-started route", async () => {
    await session.waitFor("the start redirect", async () => (await session.url()) === `${pageOrigin}/intro`);
    assert.equal(await session.execute("return document.documentElement.dataset.theme"), "cyber");
    await session.waitFor("the page text", () => session.execute("return document.body.innerText.includes('Welcome to Calvora')"));
    assert.match(await session.execute("return document.body.innerText"), /Version: 0\.248\.3/);
    await session.screenshot("shell-cyber");
  });

  test("a reload at a deep route keeps the route and its title", async () => {
    await session.navigate(`${pageOrigin}/lore`);
    await session.waitFor("the lore route", () => session.execute(pageReady));
    assert.equal(await session.execute("return location.pathname"), "/lore");
    await session.waitFor("the title", () => session.execute("return document.body.innerText.includes('Lore')"));
    await session.navigate(`${pageOrigin}/no/such/page`);
    await session.waitFor("the not-found page", () => session.execute("return document.body.innerText.includes('Uh Oh!')"));
  });

  test("a document that was left releases its storage: the next one opens it at once", async () => {
    // The left document is in the middle of creating the store, as a first start is right after its first page.
    await session.run(`await new Promise((opened) => {
      const request = indexedDB.open("left-open", 1);
      request.onupgradeneeded = () => {
        const store = request.result.createObjectStore("busy");
        const keepBusy = () => (store.get(0).onsuccess = keepBusy);
        keepBusy();
        opened();
      };
    });`);
    await session.navigate(`${pageOrigin}/lore`);
    await session.waitFor("the lore route", () => session.execute(pageReady));
    const opening = await session.run(`return await Promise.race([
      new Promise((settled) => {
        const request = indexedDB.open("left-open", 1);
        request.onsuccess = () => { request.result.close(); settled("opened"); };
        request.onerror = () => settled(String(request.error));
      }),
      new Promise((settled) => setTimeout(() => settled("still waiting after 5 s"), 5000)),
    ]);`);
    assert.equal(opening, "opened");
  });

  test("every theme applies its own colours", async () => {
    const backgrounds = new Map();
    for (const theme of themes) {
      // The marker tells the reloaded document from the one that asked for the reload.
      await session.execute(
        `localStorage.setItem("settings", JSON.stringify({ theme: arguments[0] })); window.beforeReload = true; location.reload();`,
        [theme],
      );
      const colours = await session.waitFor(`theme ${theme}`, () =>
        session.execute(
          `const main = document.querySelector('#main');
           if (window.beforeReload || document.documentElement.dataset.theme !== arguments[0] || main === null) return null;
           return getComputedStyle(main).color + getComputedStyle(document.documentElement).backgroundColor;`,
          [theme],
        ),
      );
      backgrounds.set(theme, colours);
    }
    assert.equal(new Set(backgrounds.values()).size, themes.length, JSON.stringify([...backgrounds]));
  });

  test("the font lists start at a family the system has, and text draws as with the lists as written", async () => {
    const fonts = await session.waitFor("both font lists settled", () =>
      session.execute(`
        const root = document.documentElement;
        const settled = ["--font-sans", "--font-mono"].map((name) => [name, root.style.getPropertyValue(name)]);
        if (settled.some(([, list]) => list === "")) return null;
        return settled.map(([name, list]) => {
          root.style.removeProperty(name);
          const written = getComputedStyle(root).getPropertyValue(name).trim();
          root.style.setProperty(name, list);
          const widths = [list, written].map((family) => {
            const box = document.createElement("div");
            box.style.cssText = "position: absolute; width: max-content; white-space: pre";
            box.innerHTML = ["400 13px", "700 16px", "italic 400 24px"].map((font) =>
              '<div style="font: ' + font + ' ' + family.replaceAll('"', "'") + '">Hamburgefonstiv 0123 ÆØÅ ĳ ▲ ✓ 😀 漢字</div>').join("");
            document.body.append(box);
            const measured = [...box.children].map((line) => line.getBoundingClientRect().width);
            box.remove();
            return measured;
          });
          return { name, written, list, widths };
        });`),
    );
    for (const { name, written, list, widths } of fonts) {
      assert.ok(written.endsWith(list), `${name}: ${list} is not the end of ${written}`);
      assert.notEqual(list, written, `${name} starts with a family this system has: nothing to check`);
      assert.deepEqual(widths[0], widths[1], name);
    }
  });

  test("the side bar's links take the focus where they show: not from the closed drawer of a narrow window, which gives it back to its button as it closes", async () => {
    // The focused element: its title or text, whether it stands in the side bar, and whether the window shows it.
    const focus = `const el = document.activeElement;
      if (el === null || el === document.body) return null;
      const box = el.getBoundingClientRect();
      return { label: el.title || el.innerText.trim(), inSideBar: el.closest("#sidebar") !== null, inView: box.right > 0 && box.left < innerWidth && box.width > 0 };`;
    const window = await programWindow(session);
    const press = async (key) => {
      const before = JSON.stringify(await session.execute(focus));
      window.key(key);
      return session.waitFor(`the focus moved by ${key}`, async () => {
        const now = await session.execute(focus);
        return JSON.stringify(now) !== before && now;
      });
    };
    // The drawer at rest, open or closed.
    const drawerAt = (state) =>
      session.waitFor(`the drawer ${state}`, () =>
        session.execute(
          `const box = document.getElementById("sidebar").getBoundingClientRect();
          return (arguments[0] === "open" ? box.left === 0 : box.right <= 0) && document.getAnimations().length === 0;`,
          [state],
        ),
      );
    const { width, height } = await session.command("GET", "/window/rect");
    try {
      for (const [size, first] of [
        [[500, 400], { label: "Open menu", inSideBar: false, inView: true }],
        [[800, 600], { label: "Chats", inSideBar: true, inView: true }],
      ]) {
        await resizeView(session, size);
        await session.navigate(`${pageOrigin}/chats`);
        await session.waitFor("the chat list", () => session.execute(pageReady));
        assert.deepEqual(await press("Tab"), first, `the first Tab at ${size.join("×")}`);
        if (first.inSideBar) continue;

        // Opened, the narrow drawer's links take the focus: going back from its button reaches them.
        window.key("Return");
        await drawerAt("open");
        let reached;
        for (let presses = 0; !reached?.inSideBar; presses++) {
          assert.ok(presses < 3, `Shift+Tab never reached the open drawer: ${JSON.stringify(reached)}`);
          reached = await press("shift+Tab");
        }
        assert.deepEqual(reached, { label: "About", inSideBar: true, inView: true });

        // A link chosen with Enter opens its page and the drawer closes: the focus goes back to the drawer's
        // button, as it does when a click on the veil beside the drawer closes it.
        const drawerButton = { label: "Open menu", inSideBar: false, inView: true };
        window.key("Return");
        await session.waitFor("the About page", () => session.execute(`return location.pathname === "/about"`));
        await drawerAt("closed");
        assert.deepEqual(await session.execute(focus), drawerButton, "after choosing About");
        window.key("Return");
        await drawerAt("open");
        window.click(size[0] - 20, size[1] / 2);
        await drawerAt("closed");
        assert.deepEqual(await session.execute(focus), drawerButton, "after a click on the veil");
      }
    } finally {
      await session.command("POST", "/window/rect", { width, height });
    }
  });

  test("the stored theme is applied after a restart", async () => {
    await session.execute(`localStorage.setItem("settings", JSON.stringify({ theme: "forest" }))`);
    await session.close();
    session = await launch({ profile });
    await session.waitFor("the shell", () => session.execute(pageReady));
    assert.equal(await session.execute("return document.documentElement.dataset.theme"), "forest");
  });
});

describe("page transitions", () => {
  // The page's opacity and offset in each of the frames after `#main` appears (or, with a change, is
  // replaced), as the window paints them. The first page may already be there when the script runs.
  const framesOfMain = (change = "") => `
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const before = ${change === "" ? "null" : `document.querySelector("#main")`};
    ${change}
    let main;
    while ((main = document.querySelector("#main")) === null || main === before) await frame();
    const seen = [];
    for (let i = 0; i < 20; i += 1) {
      const style = getComputedStyle(document.querySelector("#main"));
      seen.push({ opacity: style.opacity, transform: style.transform });
      await frame();
    }
    return seen;`;

  test("the first page shows at once, and a change of page fades the next one in", async () => {
    const session = await launch({ firstPage: false });
    try {
      const first = await session.run(framesOfMain());
      assert.deepEqual(first, first.map(() => ({ opacity: "1", transform: "none" })));

      await session.waitFor("the getting-started page", () => session.execute("return document.body.innerText.includes('Welcome to Calvora')"));
      const next = await session.run(framesOfMain(`history.pushState({}, "", "/about"); dispatchEvent(new PopStateEvent("popstate", { state: history.state }));`));
      assert.ok(next.some((seen) => Number(seen.opacity) < 1), `the next page never faded: ${JSON.stringify(next)}`);
      assert.equal(next.at(-1).opacity, "1");
    } finally {
      await session.close();
    }
  });
});

describe("quit shortcut", () => {
  test("Ctrl+Q closes the window and ends the program with status 0", async () => {
    const { child, exited } = runProgram();
    let ended = false;
    exited.then(() => (ended = true));
    // The page listens for the key only once it has started, which a busy machine can delay: the key
    // is pressed again until the program ends.
    for (let attempt = 0; attempt < 60 && !ended; attempt += 1) {
      try {
        // The key goes on its own, not chained to the window: a key sent to a named window is a synthetic
        // event, which the toolkit ignores. The time limit keeps a window manager that never reports the
        // activation from holding the test.
        execFileSync(
          "bash",
          ["-c", `xdotool search --onlyvisible --pid ${child.pid} --name '^Calvora$' windowactivate --sync && xdotool key ctrl+q`],
          { stdio: "ignore", timeout: 5000 },
        );
      } catch {
        // The window is not there yet, or went away while it was searched: the next round tries again.
      }
      await Promise.race([exited, delay(1000)]);
    }
    assert.ok(ended, "the program did not end on Ctrl+Q");
    const { code } = await exited;
    assert.equal(code, 0);
  });
});
