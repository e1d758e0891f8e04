import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The build output is compiled into the program, which serves it from memory
// on the application's own origin: absolute paths from "/", the page's script
// module (assets/index-*.js) and style sheet (assets/index-*.css), and the
// browser demo's emulators as a script of their own (assets/emulators-*.js)
// that only a page without the program's bridge fetches. Names carry a
// content token of letters and digits.
export default defineConfig({
  plugins: [react()],
  base: "/",
  // The brand mark and the ambient clip are drawn at build time into the
  // build folder (scripts/brand-assets); without them the shell still works.
  publicDir: process.env.LUMORA_FRONTEND_PUBLIC ?? "public",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2020",
    // The page policy allows scripts from the own origin only; Chromium
    // preloads modules itself, so the preload polyfill is not needed.
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        hashCharacters: "base36",
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
