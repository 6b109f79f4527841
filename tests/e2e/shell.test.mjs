import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, afterEach, before, describe, test } from "node:test";
import { launch, makeProfile, pageOrigin, runProgram, stopLeftoverPrograms } from "./harness.mjs";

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
    await session.waitFor("the page text", () => session.execute("return document.body.innerText.includes('Not available yet')"));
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

  test("the stored theme is applied after a restart", async () => {
    await session.execute(`localStorage.setItem("settings", JSON.stringify({ theme: "forest" }))`);
    await session.close();
    session = await launch({ profile });
    await session.waitFor("the shell", () => session.execute(pageReady));
    assert.equal(await session.execute("return document.documentElement.dataset.theme"), "forest");
  });
});

describe("quit shortcut", () => {
  test("Ctrl+Q closes the window and ends the program with status 0", async () => {
    const { exited } = runProgram();
    execFileSync("bash", [
      "-c",
      "for i in $(seq 150); do id=$(xdotool search --name '^Calvora$' | head -1); [ -n \"$id\" ] && break; sleep 0.1; done;" +
        "sleep 2; wmctrl -a Calvora; sleep 0.5; xdotool key ctrl+q",
    ]);
    const { code } = await exited;
    assert.equal(code, 0);
  });
});
