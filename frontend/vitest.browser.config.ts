import { defineConfig } from "vitest/config";

// Browser tests: each file starts the front end on a loopback Vite server and
// drives it in Debian's Chromium through playwright-core. Files run one after
// another within a run; a browser start is the slow part and several at once
// make page waits flaky on a small machine. CTest runs one file per test
// (frontend.Browser.views.<file>), as many at once as it has browser slots.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/browser/**/*.browser.test.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
