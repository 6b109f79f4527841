import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import vue from "@vitejs/plugin-vue";
import { defineConfig } from "vitest/config";
import { englishOnlyZod } from "./build/english-only-zod";
import { licenceList } from "./build/licence-list";

const version = readFileSync(fileURLToPath(new URL("../native/config/version.txt", import.meta.url)), "utf8").trim();

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  // Tailwind compiles its own and daisyUI's styles into the page without going through the module graph;
  // marked-smartypants carries a copy of smartypants inside its own files.
  plugins: [englishOnlyZod(), vue(), tailwindcss(), licenceList({ alsoShipped: ["tailwindcss", "daisyui", "smartypants"] })],
  define: {
    __APP_VERSION__: JSON.stringify(version),
  },
  // A development build of the host shows the page from here; it expects exactly this address.
  server: {
    host: "localhost",
    port: 5169,
    strictPort: true,
  },
  build: {
    outDir: fileURLToPath(new URL("../dist", import.meta.url)),
    emptyOutDir: true,
    target: "es2022",
  },
  // Message formatting runs in a module worker.
  worker: {
    format: "es",
  },
  test: {
    include: ["**/*.test.ts"],
    exclude: ["node_modules/**"],
    environment: "node",
    // Page tests run on real parts (SQLite, a model-server double, a DOM); a busy machine slows them well past the default.
    testTimeout: 20_000,
  },
});
