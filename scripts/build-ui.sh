#!/usr/bin/env bash
# Builds the web interface into ui/dist from the committed lockfile. Nothing
# is rebuilt while dist is newer than every source, so an unchanged tree is
# neither re-embedded nor relinked.
set -euo pipefail
cd "$(dirname "$0")/../ui"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
if [ -f dist/index.html ] && [ node_modules/.package-lock.json -ot dist/index.html ] &&
   [ -z "$(find src public scripts package.json package-lock.json -newer dist/index.html -print -quit)" ]; then
  exit 0
fi
npm run build
