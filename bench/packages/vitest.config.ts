import { fileURLToPath } from "node:url";

// The benchmark runs the package module under Node, from the page's own package.
export default {
  root: fileURLToPath(new URL("../../web", import.meta.url)),
  test: {
    include: [fileURLToPath(new URL("./package-bench.ts", import.meta.url))],
    environment: "node",
    testTimeout: 600_000,
    pool: "forks",
  },
};
