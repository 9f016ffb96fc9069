#!/usr/bin/env bash
# run_browser_test.sh WORK_DIR
# Installs the pinned playwright-core (package-lock.json) into WORK_DIR once,
# then runs the page's test in Debian's Chromium; the LIVESCAN_* variables
# say what to run it against (service_page.test.js).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work=$1
mkdir -p "$work"
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [[ ! -d $work/node_modules/playwright-core ]]; then
    cp "$here/package.json" "$here/package-lock.json" "$work/"
    (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
NODE_PATH="$work/node_modules" exec node --test "$here/service_page.test.js"
