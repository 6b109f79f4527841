import { fileURLToPath } from "node:url";

// The benchmark runs the page's modules under Node, from the page's own package.
export default {
  root: fileURLToPath(new URL("../../web", import.meta.url)),
  test: {
    include: [fileURLToPath(new URL("./reply-bench.ts", import.meta.url))],
    environment: "node",
    testTimeout: 600_000,
  },
};
