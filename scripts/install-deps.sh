#!/usr/bin/env bash
# Installs every Debian and npm package that building and testing Lumora needs.
# Idempotent: when everything is present it prints nothing and never touches apt.
# Works as root, or through sudo for an ordinary user.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

# Debian packages the code and its tests use so far (clang-16 only for the
# thread-safety check of the lock annotations; the build itself uses g++).
packages=(
  build-essential cmake ninja-build pkg-config ccache lld
  libsqlite3-dev sqlite3
  libfmt-dev libsodium-dev libssl-dev libre2-dev libutf8proc-dev libicu-dev
  libboost-dev libbrotli-dev libcurl4-openssl-dev libvips-dev ffmpeg
  libfreetype-dev libfontconfig-dev libopencv-dnn-dev python3-onnx
  chromium xvfb xauth fonts-wqy-zenhei zenity xdg-utils
  dpkg-dev appstream gtk-update-icon-cache hicolor-icon-theme x11-utils
  lintian desktop-file-utils cmark-gfm poppler-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

# Node.js: the machine's own when it is 18 or newer, else Debian's.
node_major=0
if command -v node >/dev/null 2>&1; then
  node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
fi
if (( node_major < 18 )); then
  missing+=(nodejs npm)
fi

if (( ${#missing[@]} > 0 )); then
  if [[ $(id -u) -eq 0 ]]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "install-deps: missing packages (${missing[*]}) and no root or sudo to install them" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Front-end packages, once the front end exists.
if [[ -f "$here/frontend/package-lock.json" ]]; then
  "$here/scripts/npm-install-frontend.sh" "$here/frontend"
fi
