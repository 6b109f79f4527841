import { fileURLToPath } from "node:url";

// The benchmark runs the page's modules under Node, from the page's own package.
export default {
  root: fileURLToPath(new URL("../../web", import.meta.url)),
  test: {
    include: [fileURLToPath(new URL("./render-bench.ts", import.meta.url)), fileURLToPath(new URL("./stream-format-bench.ts", import.meta.url))],
    environment: "jsdom",
    testTimeout: 3_600_000,
  },
};
