/**
 * The page's font lists name fonts of several systems. For every family this system lacks, the engine
 * asks the system's font matcher once per font size and weight on the page, and those misses are most
 * of the style work of a first frame (about 15 ms per missing family on the getting-started page).
 * Starting each list at the family the engine would pick anyway keeps every glyph as it was: the
 * families before it are missing, so they never draw anything.
 */

/** Families that every system resolves to some font, so they are never missing. */
const genericFamilies = new Set(["serif", "sans-serif", "monospace", "cursive", "fantasy"]);

/** Text whose width differs between fonts: wide and narrow letters, digits. */
const sample = "mmmmmmmmmmlllliiWQ@0123456789";

/** Answers the width of `text` drawn in a CSS font shorthand (e.g. `16px Arial, serif`). */
export type TextWidth = (font: string, text: string) => number;

/** The families of a CSS `font-family` list, as written (quotes kept). */
export function fontFamilies(list: string): string[] {
  const families: string[] = [];
  let current = "";
  let quote: string | null = null;
  for (const character of list) {
    if (quote !== null) {
      if (character === quote) quote = null;
      current += character;
    } else if (character === '"' || character === "'") {
      quote = character;
      current += character;
    } else if (character === ",") {
      families.push(current.trim());
      current = "";
    } else {
      current += character;
    }
  }
  families.push(current.trim());
  return families.filter((family) => family !== "");
}

/**
 * A family is there when text in it, with a generic family behind it, is not as wide as in that generic
 * family alone. Two generic families of different widths are tried, so that a family drawn exactly like
 * one of them still counts.
 */
function isFound(family: string, width: TextWidth): boolean {
  if (genericFamilies.has(family.toLowerCase())) return true;
  return ["serif", "monospace"].some((generic) => width(`16px ${family}, ${generic}`, sample) !== width(`16px ${generic}`, sample));
}

/**
 * The list from its first family this system has; the list as given when it has none (the engine then
 * falls back to its default font either way) or when text cannot be measured.
 */
export function fromFirstFoundFamily(list: string, width: TextWidth): string {
  // Without two generic families of different widths nothing can be told apart: keep the list.
  if (width("16px serif", sample) === width("16px monospace", sample)) return list;
  const families = fontFamilies(list);
  const first = families.findIndex((family) => isFound(family, width));
  return first <= 0 ? list : families.slice(first).join(", ");
}

/** Measures text through a canvas, which resolves fonts as the page's text does. */
export function canvasTextWidth(document: Document): TextWidth {
  const context = document.createElement("canvas").getContext("2d");
  return (font, text) => {
    if (context === null) return 0;
    context.font = font;
    return context.measureText(text).width;
  };
}

/** Font lists by their variable, as the stylesheet writes them. */
export type FontLists = ReadonlyMap<string, string>;

/** The named font-list variables that are set on `root`, read before any of them is settled. */
export function writtenFontLists(root: HTMLElement, variables: readonly string[]): FontLists {
  const style = getComputedStyle(root);
  const lists = new Map<string, string>();
  for (const variable of variables) {
    const list = style.getPropertyValue(variable).trim();
    if (list !== "") lists.set(variable, list);
  }
  return lists;
}

/** Where each list was settled at an earlier start: measuring costs the first frame a few dozen ms. */
const MEMORY_KEY = "font-lists";

type SettledLists = Record<string, { written: string; settled: string }>;

function remembered(memory: Storage): SettledLists {
  try {
    const value: unknown = JSON.parse(memory.getItem(MEMORY_KEY) ?? "{}");
    return typeof value === "object" && value !== null ? (value as SettledLists) : {};
  } catch {
    return {};
  }
}

function setList(root: HTMLElement, variable: string, written: string, settled: string): void {
  const value = settled === written ? "" : settled;
  if (root.style.getPropertyValue(variable) === value) return;
  if (value === "") root.style.removeProperty(variable);
  else root.style.setProperty(variable, value);
}

/**
 * Sets each list as an earlier start settled it, when the stylesheet still writes it the same way.
 * Answers the lists it has no such memory of.
 */
export function applyRememberedFontLists(root: HTMLElement, lists: FontLists, memory: Storage): FontLists {
  const earlier = remembered(memory);
  const unknown = new Map<string, string>();
  for (const [variable, written] of lists) {
    const known = earlier[variable];
    // A settled list only ever drops families from the front of the written one.
    const valid = known?.written === written && typeof known.settled === "string" && written.endsWith(known.settled);
    if (valid) setList(root, variable, written, known.settled);
    else unknown.set(variable, written);
  }
  return unknown;
}

/**
 * Sets each list on `root` to the list from its first family this system has (a list that already
 * starts with one stays as written), and remembers it for the next start.
 */
export function settleFontLists(root: HTMLElement, lists: FontLists, width: TextWidth, memory: Storage): void {
  const settledLists = remembered(memory);
  for (const [variable, written] of lists) {
    const settled = fromFirstFoundFamily(written, width);
    setList(root, variable, written, settled);
    settledLists[variable] = { written, settled };
  }
  memory.setItem(MEMORY_KEY, JSON.stringify(settledLists));
}

/**
 * Settles once every stylesheet link of the document has loaded (or failed): the page's script can run
 * before its stylesheet has arrived.
 */
export function stylesheetsLoaded(document: Document): Promise<void> {
  const pending = [...document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].filter((link) => link.sheet === null);
  return Promise.all(
    pending.map(
      (link) =>
        new Promise<void>((settle) => {
          link.addEventListener("load", () => settle(), { once: true });
          link.addEventListener("error", () => settle(), { once: true });
        }),
    ),
  ).then(() => undefined);
}
