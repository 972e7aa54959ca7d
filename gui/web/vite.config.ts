/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// The page is served by the shell from its built-in files, so the build is
// plain: relative links into ./assets, no inline script (no module-preload
// polyfill), nothing inlined as a data: URL.
export default defineConfig({
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2020",
  },
  // The browser tests run under node's own runner (npm run test:browser).
  // A test or hook may take up to five minutes before it is given up on: far
  // beyond what a busy machine takes; no test asserts a speed.
  test: { include: ["tests/unit/**/*.test.ts"], testTimeout: 300_000, hookTimeout: 300_000 },
});
