#!/usr/bin/env bash
# What the peer check costs: GET /health req/s of the service against the
# same service built without the check (bench/unchecked_main.cc), side by
# side in the same rounds.
#
#   bench/peer_check_bench.sh
#
# Settings (environment):
#   BENCH_DURATION   seconds per wrk run (default 2)
#   BENCH_REPS       rounds (default 9)
#   BENCH_QUIET      seconds to wait at most for the machine to be idle (default 60)
#   BENCH_BUILD_DIR  release build directory (default build-release)
#   BENCH_CPUS       the processors everything runs on (bench/cpus.sh)
#
# Each round runs wrk against both services, in turn (the first one
# alternating from round to round): 1 connection (-t1) and 64 (-t2), kept
# alive as browsers keep them (a connection is checked once, when it is
# accepted); then the same with a new connection for every request
# ("Connection: close"), where every request pays the check. The ratios
# are checked / unchecked per round; the report gives their median and the
# middle half of the rounds. The goals: at least 0.95x at 1 and 64 kept-alive
# connections.
# Exit status 0 when the benchmark ran, whatever the figures; 1 when it could not.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DURATION=${BENCH_DURATION:-2}
REPS=${BENCH_REPS:-9}
QUIET=${BENCH_QUIET:-60}
BUILD_DIR=${BENCH_BUILD_DIR:-$ROOT/build-release}

say() { printf '%s\n' "$*" >&2; }
die() {
  say "peer_check_bench: $*"
  exit 1
}
# shellcheck source=bench/cpus.sh
. "$ROOT/bench/cpus.sh"
pin_cpus "$0" "$@"
command -v wrk >/dev/null || die "missing: wrk (apt-get install wrk)"

say "building the Release binaries in $BUILD_DIR"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORDIVEX_TESTS=OFF >/dev/null
ninja -j2 -C "$BUILD_DIR" ordivex ordivex_unchecked >/dev/null

WORK=$(mktemp -d /tmp/ordivex-peer-bench.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
gcc -O2 -Wall -o "$WORK/bench_helper" "$ROOT/bench/bench_helper.c"

# shellcheck source=bench/quiet.sh
. "$ROOT/bench/quiet.sh"
wait_quiet "$QUIET"

declare -A PORT
start() { # start NAME BINARY
  local port
  port=$("$WORK/bench_helper" port)
  mkdir -p "$WORK/$1-home"
  env -u ORDIVEX_ALLOWED_ORIGINS -u ORDIVEX_ALLOW_NO_TOKEN -u XDG_CONFIG_HOME \
    HOME="$WORK/$1-home" ORDIVEX_PORT="$port" "$2" 2>"$WORK/$1.log" &
  PIDS+=($!)
  PORT[$1]=$port
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.02
  done
  die "$1 did not start: $(cat "$WORK/$1.log")"
}
start checked "$BUILD_DIR/ordivex"
start unchecked "$BUILD_DIR/ordivex_unchecked"

# run NAME MODE CONNS: appends the req/s to $WORK/NAME-MODE-cCONNS.
run() {
  local threads=1 extra=() out rps
  (($3 > 1)) && threads=2
  [ "$2" = close ] && extra=(-H "Connection: close")
  out=$(wrk -t"$threads" -c"$3" -d"${DURATION}s" "${extra[@]}" "http://127.0.0.1:${PORT[$1]}/health")
  if grep -qE 'Non-2xx' <<<"$out"; then say "warning: $1: $(grep -E 'Non-2xx' <<<"$out")"; fi
  rps=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' <<<"$out")
  echo "$rps" >>"$WORK/$1-$2-c$3"
  say "  $1 $2 c$3: $rps req/s"
}

CASES="keep:1 keep:64 close:1 close:64"
say "wrk: $REPS rounds x ${DURATION}s per service and case ($BENCH_CPU_NOTE)"
for rep in $(seq "$REPS"); do
  for c in $CASES; do
    if ((rep % 2)); then order="checked unchecked"; else order="unchecked checked"; fi
    for who in $order; do run "$who" "${c%%:*}" "${c##*:}"; done
  done
done

# ratios MODE CONNS: checked / unchecked per round, sorted.
ratios() {
  paste -d' ' "$WORK/checked-$1-c$2" "$WORK/unchecked-$1-c$2" |
    awk '{ if ($2 > 0) printf "%.4f\n", $1 / $2 }' | sort -g
}
median() { awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() {
  awk '{ v[NR] = $1 } END { lo = int((NR - 1) / 4) + 1; hi = NR - lo + 1
    printf "rounds %.2f-%.2f", v[lo], v[hi] }'
}
med_rps() { sort -n "$WORK/$1-$2-c$3" | median | awk '{ printf "%.0f", $1 }'; }

echo "ordivex /health with and without the peer check, $REPS rounds of ${DURATION}s, $BENCH_CPU_NOTE"
printf '%-28s %12s %12s %8s  %s\n' "case" "checked" "unchecked" "ratio" "spread"
met=0 total=0
for c in $CASES; do
  mode=${c%%:*} conns=${c##*:}
  r=$(ratios "$mode" "$conns" | median)
  label="$conns conn, $([ "$mode" = keep ] && echo kept alive || echo one per request)"
  printf '%-28s %12s %12s %7.2fx  %s\n' "$label" "$(med_rps checked "$mode" "$conns")" \
    "$(med_rps unchecked "$mode" "$conns")" "$r" "$(ratios "$mode" "$conns" | spread)"
  if [ "$mode" = keep ]; then
    total=$((total + 1))
    if awk -v r="$r" 'BEGIN { exit !(r >= 0.95) }'; then met=$((met + 1)); fi
  fi
done
echo "goals: req/s with the check >= 0.95x without it at 1 and 64 kept-alive connections: $met of $total met"
