import type { Plugin } from "vite";

const ENGLISH_ONLY = "\0zod-english-locale";

/**
 * The schema library re-exports every language's messages as one namespace, which keeps them all in
 * the bundle (some 190 KB). The page speaks English only, and English is also the library's default,
 * so its locale list is cut to that one language; no message text changes.
 */
export function englishOnlyZod(): Plugin {
  return {
    name: "calvora-english-only-zod",
    enforce: "pre",
    resolveId(source, importer) {
      if (source === "../locales/index.js" && importer !== undefined && /[\\/]node_modules[\\/]zod[\\/]v4[\\/]/.test(importer)) {
        return ENGLISH_ONLY;
      }
      return null;
    },
    load(id) {
      return id === ENGLISH_ONLY ? 'export { default as en } from "zod/v4/locales/en.js";\n' : null;
    },
  };
}
