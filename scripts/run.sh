#!/bin/sh
# Installs what is missing, builds ordivex and starts it on 127.0.0.1:8788.
# Settings come from the environment (ORDIVEX_PORT, ORDIVEX_ALLOWED_ORIGINS,
# ORDIVEX_ALLOW_NO_TOKEN); arguments are passed on ("install", "uninstall").
set -eu
cd "$(dirname "$0")/.."
say() { echo "[run.sh] $*" >&2; }
say "checking the Debian packages needed (installing the missing ones can take a few minutes)…"
scripts/deps.sh ca-certificates cmake ninja-build g++ pkg-config libboost1.81-dev \
  libpcsclite-dev libssl-dev pcscd zenity
say "configuring the build in build-release…"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORDIVEX_TESTS=OFF >/dev/null
say "building ordivex (the first build takes a few minutes)…"
# On a terminal ninja keeps its progress on one line; elsewhere (a log, a
# pipe) it would print a line per file, so it prints only what goes wrong.
if [ -t 1 ]; then
  ninja -C build-release ordivex
else
  ninja -C build-release --quiet ordivex
fi
say "built build-release/ordivex"
if [ $# -eq 0 ]; then
  # The service takes ORDIVEX_PORT only when it is a whole number.
  case "${ORDIVEX_PORT:-}" in
    "" | *[!0-9]*) port=8788 ;;
    *) port=$ORDIVEX_PORT ;;
  esac
  say "starting ordivex on http://127.0.0.1:$port (Ctrl-C stops it)"
fi
exec build-release/ordivex "$@"
