import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The program's build draws the brand assets into a folder of its own and
// names it in LUMORA_FRONTEND_PUBLIC. Vite run by hand (the browser demo's
// `npm run dev`, a plain `npm run build`) gets the brand mark drawn once into
// node_modules/.lumora-public, so the demo's sidebar never shows a broken
// image; the ambient clip needs ffmpeg and stays the program build's.
function publicFolder(): string {
  const given = process.env.LUMORA_FRONTEND_PUBLIC;
  if (given) return given;
  const here = dirname(fileURLToPath(import.meta.url));
  const folder = join(here, "node_modules", ".lumora-public");
  const mark = join(folder, "velloa-mark.png");
  if (!existsSync(mark)) {
    mkdirSync(folder, { recursive: true });
    execFileSync(process.execPath, [join(here, "..", "scripts", "brand-assets", "make-mark.mjs"), mark]);
  }
  return folder;
}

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
  publicDir: publicFolder(),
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
