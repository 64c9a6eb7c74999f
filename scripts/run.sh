#!/bin/sh
# Installs what is missing, builds ordivex and starts it on 127.0.0.1:8788.
# Settings come from the environment (ORDIVEX_PORT, ORDIVEX_ALLOWED_ORIGINS,
# ORDIVEX_ALLOW_NO_TOKEN); arguments are passed on ("install", "uninstall").
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh ca-certificates cmake ninja-build g++ pkg-config libboost1.81-dev \
  libpcsclite-dev pcscd zenity
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORDIVEX_TESTS=OFF >/dev/null
ninja -C build-release ordivex >/dev/null
exec build-release/ordivex "$@"
