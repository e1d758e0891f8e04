#!/bin/bash
# Writes cmake/program_start_functions.txt: the functions of the desktop
# program that run from its start to its idle main window, which the
# programs' links lay side by side at the front of their code (see
# CMakeLists.txt, LUMORA_START_FUNCTIONS). Run it again after large changes
# to what the start does; a stale list only leaves new functions where the
# link puts them.
#
# Usage: scripts/record-start-functions.sh [BUILD_DIR [SECONDS]]
#   BUILD_DIR  a build tree with lumora-e2e (default build/default)
#   SECONDS    how long the program runs under callgrind, start and rest
#              together (default 120; under callgrind it runs ~50× slower)
# Needs valgrind and xvfb-run (Debian: valgrind, xvfb) and Debian's chromium.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build/default}" && pwd)
seconds=${2:-120}
program=$build_dir/lumora-e2e
[ -x "$program" ] || { echo "no $program: build the lumora-e2e target first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"

LUMORA_HOME=$work/home xvfb-run -a valgrind --tool=callgrind --demangle=no \
  --callgrind-out-file="$work/callgrind.out" "$program" > "$work/program.log" 2>&1 &
runner=$!
sleep "$seconds"
# The program ends on SIGTERM as on closing its window; callgrind then writes
# its file.
kill -TERM "$(pgrep -P "$runner" -f -- --tool=callgrind | head -n 1)"
wait "$runner" || true
[ -s "$work/callgrind.out" ] || { echo "callgrind wrote nothing; see:" >&2; cat "$work/program.log" >&2; exit 1; }

/usr/bin/python3 - "$work/callgrind.out" "$program" "$source_dir/cmake/program_start_functions.txt" <<'EOF'
import re, sys
out, program, target = sys.argv[1:]
names = {"ob": {}, "fn": {}}
current = None
functions = set()
for line in open(out, errors="replace"):
    m = re.match(r"(ob|cob|fn|cfn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
    if not m:
        continue
    kind = "ob" if m.group(1) in ("ob", "cob") else "fn"
    if m.group(3) is not None:
        names[kind][m.group(2)] = m.group(3)
    if m.group(1) == "ob":
        current = names["ob"].get(m.group(2))
    elif m.group(1) == "fn" and current == program:
        name = names["fn"].get(m.group(2), "")
        # callgrind marks a function's other contexts with 'N.
        name = re.sub(r"'\d+$", "", name)
        if name and not name.startswith("0x"):
            functions.add(name)
if len(functions) < 100:
    sys.exit(f"only {len(functions)} functions of {program} ran: the start did not get far")
open(target, "w").write("\n".join(sorted(functions)) + "\n")
print(f"{len(functions)} functions written to {target}")
EOF
