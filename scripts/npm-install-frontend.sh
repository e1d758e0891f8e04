#!/usr/bin/env bash
# Installs the front end's npm packages (npm ci) unless they are already up to
# date. Several build folders share frontend/node_modules, so installs are
# serialised with a lock, and a build that waited finds the work done.
set -euo pipefail
frontend=${1:?usage: npm-install-frontend.sh FRONTEND_DIR}
cd "$frontend"
exec 9>node_modules.lock
flock 9
stamp=node_modules/.package-lock.json
if [[ -f $stamp && $stamp -nt package-lock.json && $stamp -nt package.json ]]; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
touch "$stamp"
