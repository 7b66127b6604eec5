import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page is served by the desktop shell from the embedded copy of dist/.
// Everything is a file of its own (no inline script), so the shell's
// content-security policy holds.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    // Keep the oklch colour tokens as written rather than lowered to lab().
    cssTarget: ["chrome111", "safari16.4", "firefox113"],
    // One program of about a megabyte is expected: the grid is most of it.
    chunkSizeWarningLimit: 2048,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "eslint/**/*.test.js"],
    environment: "node",
    // The test files share each worker's loaded modules instead of loading
    // the app's modules again for each of them: some 30 s of CPU instead of 100.
    // They restore what they stub and mock in afterEach, and pass in any
    // order, on one worker or many.
    isolate: false,
  },
});
