import { defineConfig } from "vitest/config";

// Pure rules run in Node; a test that needs a DOM says so with
// `// @vitest-environment happy-dom` at its top.
export default defineConfig({
  test: {
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
    environment: "node",
  },
});
