#!/usr/bin/env bash
# Latency of a full GET /eid against the virtual card, split into the time
# spent in PC/SC calls and the service's own time; goals: the service's own
# share under 1 ms, and a GET /eid no longer than 1.05 times its PC/SC calls
# (median of the per-request ratios, with their middle half).
#
#   bench/eid_latency.sh        (as root: the card runs beside a private pcscd)
#
# Settings (environment):
#   BENCH_COUNT      measured requests per run (default 200)
#   BENCH_WARMUP     requests sent before each run's measure (default 20)
#   BENCH_ROUNDS     rounds, each one run of GET /health and one of GET /eid
#                    (default 5)
#   BENCH_CARD_DELAY milliseconds the virtual card waits before answering each
#                    command, as a real card takes time (default 0)
#   BENCH_QUIET      seconds to wait at most for the machine to be idle (default 60)
#   BENCH_BUILD_DIR  release build directory (default build-release)
#
# What it does:
#   - builds a Release binary and the virtual card (-DORDIVEX_TESTS=OFF) in
#     its own build directory, and with cc the helpers beside this script:
#     pcsc_time_shim.so (LD_PRELOAD), eid_client, eid_latency_report;
#   - through tests/with_pcscd.sh (a private pcscd with the vpcd readers):
#     puts the default virtual eID in reader 0 and waits until it is ready,
#     then starts the service on a free port with a temporary HOME and the
#     shim preloaded, which times every SCard* call the service makes;
#   - runs eid_client: each run one keep-alive connection, warm-up requests,
#     then sequential requests timed on CLOCK_MONOTONIC, with the headers of
#     a paired page (Host, Origin http://localhost:3000, the bearer token read
#     from the token file the service made); GET /health and GET /eid runs
#     alternate, /health being the floor of any request over HTTP;
#   - asks the shim for its record (SIGUSR1) and joins it with the requests
#     by time (eid_latency_report): per GET /eid, the time in PC/SC calls,
#     split by call, and the rest, the service's own share, split into before,
#     inside and after the card read; and, from /proc, the time the
#     service's threads were on a CPU and their context switches per request.
# The time in PC/SC calls holds everything behind them: the client library,
# pcscd, the vpcd driver and the virtual card. Exit status 0 when the
# benchmark ran, whatever the figures; 1 when it could not.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COUNT=${BENCH_COUNT:-200}
WARMUP=${BENCH_WARMUP:-20}
ROUNDS=${BENCH_ROUNDS:-5}
CARD_DELAY=${BENCH_CARD_DELAY:-0}
QUIET=${BENCH_QUIET:-60}
BUILD_DIR=${BENCH_BUILD_DIR:-$ROOT/build-release}
ORIGIN=http://localhost:3000

say() { printf '%s\n' "$*" >&2; }
die() {
  say "eid_latency: $*"
  exit 1
}

# --- inside the private pcscd's namespaces ----------------------------------
# inside WORK: the card, the service, the measure; prints the report.
inside() {
  local work=$1
  # shellcheck source=bench/card_run.sh
  . "$ROOT/bench/card_run.sh"
  start_card "$work" --delay "$CARD_DELAY"
  local port
  port=$("$work/bench_helper" port)
  start_service "$work" "$port" PCSC_TIME_SHIM_OUT="$work/pcsc.txt" \
    LD_PRELOAD="$work/pcsc_time_shim.so"
  local token=$TOKEN
  grep -q pcsc_time_shim "/proc/$SVC_PID/maps" || die "the PC/SC shim is not loaded in the service"

  run() {
    "$work/eid_client" "$port" "$1" "$COUNT" "$WARMUP" "$token" "$ORIGIN" "$work/requests" \
      "$SVC_PID" >&2
  }
  local round
  for round in $(seq "$ROUNDS"); do
    say "round $round of $ROUNDS"
    # Alternate the order so that neither run always follows the other.
    if ((round % 2)); then
      run /health && run /eid
    else
      run /eid && run /health
    fi || die "a run failed; the service's log: $(cat "$work/service.log")"
  done

  kill -USR1 "$SVC_PID"
  for _ in $(seq 250); do
    [ -e "$work/pcsc.txt" ] && break
    sleep 0.02
  done
  [ -e "$work/pcsc.txt" ] || die "the PC/SC shim wrote no record"
  "$work/eid_latency_report" "$work/requests" "$work/pcsc.txt"
}

if [ "${1:-}" = --inside ]; then
  inside "$2"
  exit
fi

# --- tools -------------------------------------------------------------------
[ "$(id -u)" = 0 ] || die "needs root (the card runs beside a private pcscd in its own namespaces)"
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
for pkg in g++ gcc pkg-config libboost1.81-dev libpcsclite-dev pcscd vsmartcard-vpcd iproute2 \
  util-linux; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || need+=("$pkg")
done
if ((${#need[@]})); then
  say "installing ${need[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

# --- build -------------------------------------------------------------------
say "building the Release binary and the virtual card in $BUILD_DIR"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORDIVEX_TESTS=OFF >/dev/null
ninja -j2 -C "$BUILD_DIR" ordivex virtual_eid >/dev/null

WORK=$(mktemp -d /tmp/ordivex-eid-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM

# shellcheck disable=SC2046  # pkg-config's flags are words
cc -shared -fPIC -O2 -Wall -Wextra $(pkg-config --cflags libpcsclite) \
  -o "$WORK/pcsc_time_shim.so" "$ROOT/bench/pcsc_time_shim.c" -ldl
cc -O2 -Wall -Wextra -o "$WORK/eid_client" "$ROOT/bench/eid_client.c"
cc -O2 -Wall -Wextra -o "$WORK/eid_latency_report" "$ROOT/bench/eid_latency_report.c"
cc -O2 -Wall -o "$WORK/bench_helper" "$ROOT/bench/bench_helper.c"

# --- wait for a quiet machine --------------------------------------------------
# shellcheck source=bench/quiet.sh
. "$ROOT/bench/quiet.sh"
wait_quiet "$QUIET"

# --- measure -----------------------------------------------------------------
export BENCH_COUNT=$COUNT BENCH_WARMUP=$WARMUP BENCH_ROUNDS=$ROUNDS BENCH_CARD_DELAY=$CARD_DELAY \
  BENCH_BUILD_DIR=$BUILD_DIR
"$ROOT/tests/with_pcscd.sh" "$ROOT/bench/eid_latency.sh" --inside "$WORK" >"$WORK/report" 2>"$WORK/log" || {
  cat "$WORK/log" >&2
  die "the measure failed"
}
grep -E '^(round|/)' "$WORK/log" >&2 || true
BUSY_AFTER=$(busy)

echo
echo "GET /eid against the default virtual eID (pcscd $(pcscd --version 2>/dev/null | awk 'NR == 1 { sub(/\.$/, "", $NF); print $NF }'), vpcd reader 0, card delay ${CARD_DELAY} ms per command)"
echo "$ROUNDS rounds, each a run of GET /health and a run of GET /eid: one keep-alive connection per run,"
echo "$WARMUP warm-up then $COUNT measured requests one after another; machine busy ${BUSY_BEFORE}% before, ${BUSY_AFTER}% after"
echo
cat "$WORK/report"
