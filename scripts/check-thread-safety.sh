#!/usr/bin/env bash
# Compiles every source file that uses the annotated Mutex (common/mutex.h)
# with clang's thread-safety analysis, taking each file's flags from the
# build's compile_commands.json, and fails on any lock the analysis finds
# unheld. Exit 77 (skipped) when clang++-16 is not installed.
#   check-thread-safety.sh BUILD_DIR SOURCE_DIR [FILE...]
# Without FILEs it checks every .cpp under SOURCE_DIR/src that includes
# common/mutex.h, directly or through its own header.
set -euo pipefail
build_dir=$1
source_dir=$2
shift 2
clang=${LUMORA_CLANG:-clang++-16}
if ! command -v "$clang" >/dev/null 2>&1; then
  echo "skipped: $clang is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
if [ $# -eq 0 ]; then
  mapfile -t headers < <(grep -rl --include='*.h' '#include "common/mutex.h"' "$source_dir/src" | sed "s|^$source_dir/src/||")
  mapfile -t files < <(
    { grep -rl --include='*.cpp' '#include "common/mutex.h"' "$source_dir/src" || true
      for header in "${headers[@]}"; do grep -rl --include='*.cpp' "#include \"$header\"" "$source_dir/src" || true; done
    } | sort -u)
else
  files=("$@")
fi
[ ${#files[@]} -gt 0 ] || { echo "no file uses common/mutex.h"; exit 1; }
python3 - "$build_dir/compile_commands.json" "$clang" "${files[@]}" <<'PY'
import json, shlex, subprocess, sys
database, clang, files = sys.argv[1], sys.argv[2], sys.argv[3:]
commands = {entry["file"]: entry for entry in json.load(open(database))}
failed = 0
for path in files:
    entry = commands.get(path)
    if entry is None:
        # A file outside the build (a planted fixture): the flags of any
        # source of the core library do.
        entry = next(e for f, e in commands.items() if "/src/common/" in f)
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    kept, skip = [], False
    for word in words[1:]:
        if skip:
            skip = False
            continue
        if word in ("-o", "-c"):
            skip = True
            continue
        if word.startswith("-W") or word.startswith("-O") or word.startswith("-f"):
            continue
        kept.append("-std=gnu++2b" if word == "-std=gnu++23" else word)
    # libstdc++ 12 gates <expected> on the concepts level clang 16 reports.
    argv = [clang, *kept, "-U__cpp_concepts", "-D__cpp_concepts=202002L", "-fsyntax-only",
            "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety", path]
    run = subprocess.run(argv, cwd=entry["directory"], capture_output=True, text=True)
    if run.returncode != 0:
        failed += 1
        sys.stdout.write(run.stdout + run.stderr)
print(f"{len(files) - failed} of {len(files)} files keep their locks")
sys.exit(1 if failed else 0)
PY
