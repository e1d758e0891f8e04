#!/usr/bin/env bash
# Takes the manual's screenshots with the front end's browser-test harness,
# from its fixture data: the desktop size only, and only the groups the
# chapters show (not the browser demo). Offline: the harness serves the
# front end from a loopback Vite server to Debian's Chromium.
#
#   take-screenshots.sh FRONTEND_DIR OUTPUT_DIR
set -euo pipefail

if (( $# != 2 )); then
  echo "usage: take-screenshots.sh FRONTEND_DIR OUTPUT_DIR" >&2
  exit 2
fi
frontend=$(cd "$1" && pwd)
output=$2

rm -rf "$output"
mkdir -p "$output"
output=$(cd "$output" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
(cd "$frontend" && LUMORA_SCREENSHOT_DIR="$output" \
  npx --no-install vitest run --config vitest.browser.config.ts \
    tests/browser/screenshots.browser.test.ts -t "desktop size (overview|approvals|AI service|product library)" \
    >"$log" 2>&1) || {
  cat "$log" >&2
  echo "take-screenshots: the screenshots could not be taken" >&2
  exit 1
}
# The stamp the build waits for: written only once every shot is there.
touch "$output/.taken"
