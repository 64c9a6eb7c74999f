#!/bin/sh
# From a card put in to its record shown in every window of the example
# page, 8 windows against one, in the same run (bench/tabs_insertion.mjs).
# Needs root (a private pcscd), chromium, node and `npm ci` in tests/browser.
#
#   sudo bench/tabs_insertion.sh [BUILD_DIR] [ROUNDS]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
exec tests/with_pcscd.sh node bench/tabs_insertion.mjs --binary "$build/ordivex" \
  --virtual-eid "$build/virtual_eid" --pages examples/web --rounds "${2:-9}"
