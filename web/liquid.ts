import { Context, Liquid } from "liquidjs";
import { guardedFilters, RenderBudget } from "./liquid-budget";

// Definitions, greetings and lore arrive in cards, packages and links, so every template is
// untrusted. An empty in-memory template map takes the place of the file system: `include`,
// `render` and `layout` find nothing and fail without a disk read or a request, in the browser and
// under Node alike. The limits keep a hostile loop from freezing the page.
export const LIQUID_LIMITS = {
  /** Characters of template source parsed by one call. */
  parseLimit: 1_000_000,
  /** Milliseconds one render may take. */
  renderLimit: 2_000,
  /** Objects, array and string cells one render may create. */
  memoryLimit: 50_000_000,
} as const;

/** A fresh engine for one rendering or check; nothing is cached between uses. */
export function createLiquid(): Liquid {
  const engine = new Liquid({ templates: {}, relativeReference: false, cache: false, ...LIQUID_LIMITS });
  for (const [name, filter] of guardedFilters()) engine.registerFilter(name, filter);
  return engine;
}

/** Parses and renders `source` with `context` on a new engine; fails with the engine's message. */
export function renderLiquid(source: string, context: Record<string, unknown>): string {
  const engine = createLiquid();
  const templates = engine.parse(source);
  const budget = new RenderBudget(LIQUID_LIMITS.memoryLimit);
  const scope = new Context(context, engine.options, { sync: true }, { liquid: engine, memoryLimit: budget as unknown as Context["memoryLimit"] });
  return engine.renderSync(templates, scope) as string;
}

/** Parses `source` without rendering it, so unknown variables and filters pass. */
export function parseLiquid(source: string): void {
  createLiquid().parse(source);
}
