// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { fontFamilies, fromFirstFoundFamily, settleFontStacks, stylesheetsLoaded, type TextWidth } from "./font-stacks";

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

describe("settleFontStacks", () => {
  it("sets each variable that starts with a missing family, and leaves the others", () => {
    const root = document.documentElement;
    root.style.setProperty("--font-sans", tailwindSans);
    root.style.setProperty("--font-mono", "Menlo, monospace");
    root.style.setProperty("--font-serif", "Georgia, serif");
    settleFontStacks(root, ["--font-sans", "--font-mono", "--font-serif", "--font-unset"], systemWith({ Arial: 130, Georgia: 105 }));
    expect(root.style.getPropertyValue("--font-sans")).toBe(`Arial, sans-serif, "Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol", "Noto Color Emoji"`);
    expect(root.style.getPropertyValue("--font-mono")).toBe("monospace");
    expect(root.style.getPropertyValue("--font-serif")).toBe("Georgia, serif");
    expect(root.style.getPropertyValue("--font-unset")).toBe("");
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
