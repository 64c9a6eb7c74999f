#!/bin/sh
# Installs what the tests need, builds ordivex with GCC (warnings are errors)
# and with clang's AddressSanitizer + UndefinedBehaviorSanitizer, and runs
# every test in both builds; then, with clang's ThreadSanitizer, the unit
# tests and the GET /eid, GET /readers and GET /events end-to-end tests, the
# service (with two event threads whatever the machine, ordivex_two_loops)
# started under TSAN_OPTIONS=halt_on_error=1 so that a data race in it fails
# its test. The GCC build also cross-builds the Windows version with
# MinGW-w64 (ORDIVEX_WINDOWS_TESTS, off in a plain developer build) and its
# ctest runs the Windows checks under Wine (label `windows`). Card tests start their own pcscd with the virtual reader inside
# a private mount and network namespace, so they never touch the machine's
# smart-card service: this needs root.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then exec sudo "$0" "$@"; fi

scripts/deps.sh ca-certificates cmake ninja-build g++ clang libclang-rt-14-dev pkg-config \
  libboost1.81-dev libpcsclite-dev libssl-dev pcscd vsmartcard-vpcd libgtest-dev libgmock-dev \
  libbenchmark-dev iproute2 util-linux python3 python3-cryptography procps systemd \
  zenity xvfb xdotool x11-apps imagemagick chromium ruby locales nftables openssl \
  webkit2gtk-driver libwebkit2gtk-4.1-0 libnss3-tools firefox-esr man-db
# The Windows build and its checks under Wine (MinGW-w64, Wine, NSIS).
scripts/windows-deps.sh
# The browser test: Node.js and npm (Debian's, unless the machine has its
# own) and the pinned node packages.
command -v node >/dev/null 2>&1 || scripts/deps.sh nodejs
command -v npm >/dev/null 2>&1 || scripts/deps.sh npm
(cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
mkdir -p /run/pcscd

jobs=$(nproc)
cmake -S . -B build -G Ninja -DORDIVEX_CHECK_DARWIN=ON -DORDIVEX_WINDOWS_TESTS=ON >/dev/null
ninja -C build
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DORDIVEX_SANITIZE=ON -DORDIVEX_FUZZ=ON \
  >/dev/null
ninja -C build-asan
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DORDIVEX_TSAN=ON >/dev/null
ninja -C build-tsan unit_tests eid_e2e_tests events_e2e_tests ordivex_two_loops

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
ctest --test-dir build --output-on-failure -j "$((jobs * 2))" || status=1
ctest --test-dir build-asan --output-on-failure -j "$((jobs * 2))" || status=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir build-tsan --output-on-failure -j "$((jobs * 2))" -L unit || status=1
ORDIVEX_TEST_BINARY=$PWD/build-tsan/tests/ordivex_two_loops \
  ctest --test-dir build-tsan --output-on-failure -j "$((jobs * 2))" -R "^(EidE2E|EventsE2E)[.]" ||
  status=1
exit $status
