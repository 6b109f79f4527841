// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import {
  applyRememberedFontLists,
  fontFamilies,
  fromFirstFoundFamily,
  settleFontLists,
  stylesheetsLoaded,
  type TextWidth,
  writtenFontLists,
} from "./font-stacks";

/**
 * Stands in for the engine's text measuring: each installed family draws at its own width, a missing
 * family falls through to the next one in the list, and the generic families have widths of their own.
 * `alike` draws exactly as wide as the serif default (as a family aliased to it would).
 */
function systemWith(installed: Record<string, number>): TextWidth {
  const widths: Record<string, number> = { serif: 100, "sans-serif": 110, monospace: 120, ...installed };
  return (font) => {
    const families = fontFamilies(font.replace(/^16px /, ""));
    const found = families.find((family) => family.replace(/^["']|["']$/g, "") in widths);
    return found === undefined ? widths.serif : widths[found.replace(/^["']|["']$/g, "")];
  };
}

const tailwindSans = `-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", "Noto Sans", Arial, sans-serif, "Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol", "Noto Color Emoji"`;

describe("fontFamilies", () => {
  it.each([
    [tailwindSans, ["-apple-system", "BlinkMacSystemFont", '"Segoe UI"', "Roboto", '"Helvetica Neue"', '"Noto Sans"', "Arial", "sans-serif", '"Apple Color Emoji"', '"Segoe UI Emoji"', '"Segoe UI Symbol"', '"Noto Color Emoji"']],
    [`"Odd, Name", 'Single, Quoted',mono`, ['"Odd, Name"', "'Single, Quoted'", "mono"]],
    ["  serif  ", ["serif"]],
    ["", []],
  ])("splits %j", (list, families) => {
    expect(fontFamilies(list)).toEqual(families);
  });
});

describe("fromFirstFoundFamily", () => {
  it.each([
    ["drops the families before the first one found", { Arial: 130 }, `Arial, sans-serif, "Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol", "Noto Color Emoji"`],
    ["finds a quoted family", { "Noto Sans": 140, Arial: 130 }, `"Noto Sans", Arial, sans-serif, "Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol", "Noto Color Emoji"`],
    ["counts a family drawn like the serif default", { Roboto: 100 }, `Roboto, "Helvetica Neue", "Noto Sans", Arial, sans-serif, "Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol", "Noto Color Emoji"`],
    ["stops at a generic family", {}, `sans-serif, "Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol", "Noto Color Emoji"`],
    ["keeps a list whose first family is found", { "-apple-system": 90 }, tailwindSans],
  ])("%s", (_case, installed, settled) => {
    expect(fromFirstFoundFamily(tailwindSans, systemWith(installed))).toBe(settled);
  });

  it("keeps a list none of whose families is found", () => {
    expect(fromFirstFoundFamily(`"No Such Font", "Nor This"`, systemWith({}))).toBe(`"No Such Font", "Nor This"`);
  });

  it("keeps the list when text cannot be measured", () => {
    expect(fromFirstFoundFamily(tailwindSans, () => 0)).toBe(tailwindSans);
  });
});

describe("settling the font lists", () => {
  const settledSans = `Arial, sans-serif, "Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol", "Noto Color Emoji"`;
  const unmeasurable: TextWidth = () => {
    throw new Error("measured although remembered");
  };

  function startWith(lists: Record<string, string>) {
    const root = document.createElement("html");
    document.body.append(root);
    for (const [variable, list] of Object.entries(lists)) root.style.setProperty(variable, list);
    const written = writtenFontLists(root, ["--font-sans", "--font-mono", "--font-serif", "--font-unset"]);
    // What the stylesheet writes stays readable; the settled lists are the root's own from here on.
    for (const variable of Object.keys(lists)) root.style.removeProperty(variable);
    return { root, written };
  }

  const stylesheet = { "--font-sans": tailwindSans, "--font-mono": "Menlo, monospace", "--font-serif": "Georgia, serif" };

  it("sets each list that starts with a missing family, leaves the others, and remembers all", () => {
    const memory = new Map<string, string>();
    const storage = { getItem: (key: string) => memory.get(key) ?? null, setItem: (key: string, value: string) => void memory.set(key, value) } as Storage;
    const { root, written } = startWith(stylesheet);
    expect([...written.keys()]).toEqual(["--font-sans", "--font-mono", "--font-serif"]);
    settleFontLists(root, written, systemWith({ Arial: 130, Georgia: 105 }), storage);
    expect(["--font-sans", "--font-mono", "--font-serif"].map((name) => root.style.getPropertyValue(name))).toEqual([settledSans, "monospace", ""]);

    // The next start sets them as remembered, without measuring.
    const next = startWith(stylesheet);
    expect(applyRememberedFontLists(next.root, next.written, storage).size).toBe(0);
    expect(next.root.style.getPropertyValue("--font-sans")).toBe(settledSans);
    expect(() => settleFontLists(next.root, new Map(), unmeasurable, storage)).not.toThrow();

    // A font installed since is found when the lists are measured again after the first page.
    settleFontLists(next.root, next.written, systemWith({ "Noto Sans": 125, Arial: 130, Georgia: 105 }), storage);
    expect(next.root.style.getPropertyValue("--font-sans")).toBe(`"Noto Sans", ${settledSans}`);
  });

  it.each([
    ["nothing remembered", null],
    ["unreadable memory", "{not json"],
    ["a list the stylesheet now writes otherwise", JSON.stringify({ "--font-sans": { written: "Roboto, sans-serif", settled: "sans-serif" } })],
    ["a remembered list that is not the end of the written one", JSON.stringify({ "--font-sans": { written: tailwindSans, settled: "Comic Sans MS" } })],
  ])("measures what it cannot take from memory: %s", (_case, remembered) => {
    const storage = { getItem: () => remembered, setItem: () => undefined } as unknown as Storage;
    const { root, written } = startWith({ "--font-sans": tailwindSans });
    const unknown = applyRememberedFontLists(root, written, storage);
    expect([...unknown]).toEqual([["--font-sans", tailwindSans]]);
    expect(root.style.getPropertyValue("--font-sans")).toBe("");
  });
});

describe("stylesheetsLoaded", () => {
  it("settles at once without a stylesheet to wait for", async () => {
    const page = document.implementation.createHTMLDocument("empty");
    await expect(stylesheetsLoaded(page)).resolves.toBeUndefined();
  });

  it.each(["load", "error"])("waits for every pending stylesheet until its %s event", async (event) => {
    const page = document.implementation.createHTMLDocument("styled");
    const links = [0, 1].map(() => {
      const link = page.createElement("link");
      link.rel = "stylesheet";
      page.head.append(link);
      return link;
    });
    let settled = false;
    const loaded = stylesheetsLoaded(page).then(() => (settled = true));
    links[0].dispatchEvent(new Event(event));
    await Promise.resolve();
    expect(settled).toBe(false);
    links[1].dispatchEvent(new Event(event));
    await loaded;
    expect(settled).toBe(true);
  });
});
