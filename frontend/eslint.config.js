// Lint for the front end, run by `npm run lint` and by the test suite. Beside
// the recommended checks, the rules of hooks and the accessibility checks of
// JSX, it holds the layers of src/ apart:
//   lib/         shared code under every view: imports lib/ only;
//   components/  shared view parts: import components/ and lib/;
//   features/X/  one view family: imports its own folder, components/ and
//                lib/, never another feature and never app/;
//   app/         the shell: may import features, components and lib;
//   src/*.tsx    the page's entry, which puts the shell on the page.
import { defineConfig } from "eslint/config";
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import boundaries from "eslint-plugin-boundaries";
import jsxA11y from "eslint-plugin-jsx-a11y";
import reactHooks from "eslint-plugin-react-hooks";

export default defineConfig(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    rules: {
      // Unused names are already errors of the type check (noUnusedLocals).
      "@typescript-eslint/no-unused-vars": "off",
    },
  },
  {
    files: ["src/**/*.{ts,tsx}", "tests/**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    files: ["src/**/*.tsx", "tests/**/*.tsx"],
    ...jsxA11y.flatConfigs.recommended,
    rules: {
      ...jsxA11y.flatConfigs.recommended.rules,
      // The check-box labels wrap their input and carry the text two spans deep.
      "jsx-a11y/label-has-associated-control": ["error", { assert: "either", depth: 3 }],
    },
  },
  {
    // The browser demo's emulators stay out of the page's own script: only
    // lib/ipc loads them, through import(), when the program's bridge is absent.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/lib/demo/**", "src/**/*.test.{ts,tsx}"],
    rules: {
      "@typescript-eslint/no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: ["**/demo", "**/demo/*"],
              allowTypeImports: true,
              message: "The demo's emulators load through lib/ipc only (a dynamic import), never statically.",
            },
          ],
        },
      ],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}", "tests/**/*.{ts,tsx}"],
    plugins: { boundaries },
    settings: {
      "import/resolver": { node: { extensions: [".ts", ".tsx", ".js"] } },
      "boundaries/dependency-nodes": ["import", "export", "dynamic-import"],
      "boundaries/ignore": ["src/vite-env.d.ts"],
      "boundaries/files": [
        { pattern: "src/*.tsx", category: "entry" },
        { pattern: "**/*.test.{ts,tsx}", category: "test" },
      ],
      "boundaries/elements": [
        { type: "lib", pattern: "src/lib", partialMatch: false },
        { type: "components", pattern: "src/components", partialMatch: false },
        { type: "feature", pattern: "src/features/*", partialMatch: false, capture: ["name"] },
        { type: "app", pattern: "src/app", partialMatch: false },
        { type: "browser-tests", pattern: "tests", partialMatch: false },
      ],
    },
    rules: {
      "boundaries/no-unknown-files": "error",
      "boundaries/dependencies": [
        "error",
        {
          default: "disallow",
          policies: [
            { from: { element: { type: "lib" } }, allow: { to: { element: { type: "lib" } } } },
            {
              from: { element: { type: "components" } },
              allow: { to: { element: { types: ["components", "lib"] } } },
            },
            {
              from: { element: { type: "feature" } },
              allow: [
                { to: { element: { types: ["components", "lib"] } } },
                { to: { element: { type: "feature", captured: { name: "{{ from.element.captured.name }}" } } } },
              ],
            },
            {
              from: { element: { type: "app" } },
              allow: { to: { element: { types: ["app", "feature", "components", "lib"] } } },
            },
            {
              from: { file: { categories: "entry" } },
              allow: [{ to: { element: { types: ["*"] } } }, { to: { file: { categories: "entry" } } }],
            },
            { from: { element: { type: "browser-tests" } }, allow: { to: { element: { types: ["*"] } } } },
            // Unit tests may share the browser tests' seeded records.
            { from: { file: { categories: "test" } }, allow: { to: { element: { type: "browser-tests" } } } },
          ],
        },
      ],
    },
  },
);
