#!/bin/sh
# Runs one of the example page's browser tests beside a private pcscd:
#
#   tests/browser/run.sh [--test NAME.mjs] [--engine chromium|firefox|webkit] \
#     --binary ORDIVEX --virtual-eid VIRTUAL_EID --pages DIR --out DIR
#
# NAME.mjs is a script of this folder, example_page_test.mjs unless given;
# --engine (tabs_test.mjs) names the browser, Chromium unless given.
# Exits 77 (skipped) when Node.js or the engine is not installed. The node
# packages come from `npm ci` in this folder (scripts/test.sh runs it).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
script=example_page_test.mjs
if [ "${1:-}" = "--test" ]; then
  script=$2
  shift 2
fi
engine=chromium
if [ "${1:-}" = "--engine" ]; then
  engine=$2
  shift 2
fi
if ! command -v node >/dev/null 2>&1; then
  echo "SKIP: node not found (Debian package nodejs)"
  exit 77
fi
if [ ! -f "$here/node_modules/playwright-core/package.json" ]; then
  echo "FAIL: playwright-core is missing; run: npm ci --prefix $here"
  exit 1
fi
# Skips (77) when a program of the list (path:Debian package) is missing.
need() {
  for need in "$@"; do
    if [ ! -x "${need%%:*}" ]; then
      echo "SKIP: ${need%%:*} not found (Debian package ${need#*:})"
      exit 77
    fi
  done
}
case "$script" in
tabs_*)
  case "$engine" in
  chromium) need "${ORDIVEX_CHROMIUM:-/usr/bin/chromium}:chromium" /usr/bin/certutil:libnss3-tools ;;
  firefox) need /usr/bin/firefox-esr:firefox-esr /usr/bin/certutil:libnss3-tools ;;
  webkit) need /usr/bin/WebKitWebDriver:webkit2gtk-driver \
               /usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser:libwebkit2gtk-4.1-0 \
               /usr/bin/Xvfb:xvfb ;;
  *) echo "unknown engine $engine"; exit 2 ;;
  esac
  need /usr/sbin/nft:nftables
  exec "$here/../with_pcscd.sh" node "$here/$script" --engine "$engine" "$@"
  ;;
webkit_*)
  # WebKitGTK: its WebDriver, MiniBrowser, and an X server for them.
  for need in /usr/bin/WebKitWebDriver:webkit2gtk-driver \
              /usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser:libwebkit2gtk-4.1-0 \
              /usr/bin/Xvfb:xvfb /usr/sbin/nft:nftables; do
    if [ ! -x "${need%%:*}" ]; then
      echo "SKIP: ${need%%:*} not found (Debian package ${need#*:})"
      exit 77
    fi
  done
  exec "$here/../with_pcscd.sh" node "$here/$script" "$@"
  ;;
esac
if [ ! -x "${ORDIVEX_CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "SKIP: ${ORDIVEX_CHROMIUM:-/usr/bin/chromium} not found (Debian package chromium)"
  exit 77
fi
exec "$here/../with_pcscd.sh" node "$here/$script" \
  --chromium "${ORDIVEX_CHROMIUM:-/usr/bin/chromium}" "$@"
