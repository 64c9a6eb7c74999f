#!/bin/sh
# The 6-connection limit of a browser against tabs following GET /events:
# the example page as it is and the page of a given commit (before the tabs
# shared one stream), each with 0, 5, 6 and 8 tabs, then another tab's
# /health. Needs root (a private pcscd), chromium, node and `npm ci` in
# tests/browser.
#
#   sudo bench/browser_tabs.sh [BUILD_DIR] [OLD_COMMIT]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
old=${2:-4f6abdd}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
git show "$old:examples/web/app.js" >"$tmp/old.js"
tests/with_pcscd.sh node bench/browser_tabs.mjs \
  --binary "$build/ordivex" --virtual-eid "$build/testing/virtual_eid" --pages examples/web \
  --page "before=$tmp/old.js" --page "after=examples/web/app.js"
