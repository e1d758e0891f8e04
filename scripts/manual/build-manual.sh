#!/usr/bin/env bash
# Prints the illustrated user manual as a PDF, offline:
#   1. cmark-gfm turns each chapter (sorted by file name) into HTML, joined
#      into one page with manual.css, the brand mark on its cover; the
#      screenshots (take-screenshots.sh) and the mark are copied beside it;
#   2. Debian's Chromium, headless, prints that page; the CJK font
#      (fonts-wqy-zenhei) is embedded by the printer.
# The PDF is written under a temporary name and renamed, so a failed build
# never leaves half a manual behind.
#
#   build-manual.sh CHAPTERS_DIR SCREENSHOTS_DIR MARK.png WORK_DIR OUTPUT.pdf
set -euo pipefail

if (( $# != 5 )); then
  echo "usage: build-manual.sh CHAPTERS_DIR SCREENSHOTS_DIR MARK.png WORK_DIR OUTPUT.pdf" >&2
  exit 2
fi
chapters=$(cd "$1" && pwd)
shots=$(cd "$2" && pwd)
mark=$3
work=$4
output=$5
here=$(cd "$(dirname "$0")" && pwd)

chromium=""
for candidate in /usr/bin/chromium /usr/bin/chromium-browser; do
  [[ -x $candidate ]] && { chromium=$candidate; break; }
done
[[ -n $chromium ]] || { echo "build-manual: Chromium was not found (scripts/install-deps.sh)" >&2; exit 1; }
command -v cmark-gfm >/dev/null || { echo "build-manual: cmark-gfm was not found (scripts/install-deps.sh)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/screenshots" "$(dirname "$output")"
work=$(cd "$work" && pwd)
cp "$shots"/*.png "$work/screenshots/"
cp "$mark" "$work/mark.png"

# Every picture a chapter names must have been taken.
missing=0
while IFS= read -r picture; do
  if [[ ! -f "$work/$picture" ]]; then
    echo "build-manual: no screenshot $picture" >&2
    missing=1
  fi
done < <(grep -ho '](screenshots/[^)]*)' "$chapters"/*.md | sed 's/^](//; s/)$//' | sort -u)
(( missing == 0 )) || exit 1

# 1. One HTML page.
{
  cat <<HEAD
<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>露墨客服使用说明书</title>
<style>
$(cat "$here/manual.css")
</style>
</head>
<body>
<section class="cover">
<img class="cover-mark" src="mark.png" alt="">
<h1 class="cover-title">露墨客服使用说明书</h1>
<p class="cover-subtitle">Lumora 电商 AI 客服工作台 · Linux 版</p>
</section>
HEAD
  for chapter in "$chapters"/*.md; do
    echo '<section class="chapter">'
    cmark-gfm --extension table --extension autolink "$chapter"
    echo '</section>'
  done
  echo '</body></html>'
} >"$work/manual.html"

# 2. Print. The page names only local files; the browser gets no proxy that
# works, so nothing can reach the network.
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
sandbox=()
[[ $(id -u) -eq 0 ]] && sandbox=(--no-sandbox)
"$chromium" --headless=new "${sandbox[@]}" --disable-gpu --no-first-run --no-default-browser-check \
  --disable-extensions --disable-background-networking --disable-component-update \
  --proxy-server=127.0.0.1:9 --user-data-dir="$profile" --no-pdf-header-footer \
  --run-all-compositor-stages-before-draw --virtual-time-budget=5000 \
  --print-to-pdf="$work/manual.pdf" "file://$work/manual.html" >"$work/print.log" 2>&1 || {
  cat "$work/print.log" >&2
  echo "build-manual: Chromium could not print the manual" >&2
  exit 1
}
[[ -s $work/manual.pdf ]] || { cat "$work/print.log" >&2; echo "build-manual: Chromium wrote no PDF" >&2; exit 1; }
mv -f "$work/manual.pdf" "$output"
