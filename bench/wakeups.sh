#!/usr/bin/env bash
# Wake-ups while nothing happens: the context switches of the service's
# threads, and of pcscd's, over BENCH_SECONDS in each state: no client, 100
# idle kept-alive connections, 1 GET /events stream, 256 streams; beside the
# virtual reader (no card) of a private pcscd. pcscd's own wake-ups with no
# service at all, in the same run, are the baseline of what the service
# adds to pcscd. Goal: with streams open, no wake-up of the card thread (the
# streams' keep-alive writes, one per stream every 15 s, are the only ones
# left) and pcscd at its baseline.
#
#   sudo bench/wakeups.sh [before=OLD/ordivex]
#
# Settings (environment):
#   BENCH_SECONDS    seconds measured per state (default 60)
#   BENCH_QUIET      seconds to wait at most for the machine to be idle (default 60)
#   BENCH_BUILD_DIR  release build directory (default build-release)
# With before=OLD/ordivex, an earlier build is measured in the same run, after
# this one, the same way. Exit status 0 when the benchmark ran, whatever the
# figures.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SECONDS_PER_STATE=${BENCH_SECONDS:-60}
QUIET=${BENCH_QUIET:-60}
BUILD_DIR=${BENCH_BUILD_DIR:-$ROOT/build-release}
ORIGIN=http://localhost:3000

say() { printf '%s\n' "$*" >&2; }
die() {
  say "wakeups: $*"
  exit 1
}

# Context switches, voluntary and involuntary, of every thread of a process.
switches() {
  local total=0 f n
  for f in /proc/"$1"/task/*/status; do
    n=$(awk '/ctxt_switches/ { s += $2 } END { print s + 0 }' "$f" 2>/dev/null || echo 0)
    total=$((total + n))
  done
  echo "$total"
}

# measure LABEL SERVICE_PID: one line of switches over the state's seconds.
measure() {
  local pcscd a p b q
  pcscd=$(cat /run/pcscd/pcscd.pid)
  sleep 2 # the state settles: streams had their first event
  a=$( [ -n "$2" ] && switches "$2" || echo 0)
  p=$(switches "$pcscd")
  sleep "$SECONDS_PER_STATE"
  b=$( [ -n "$2" ] && switches "$2" || echo 0)
  q=$(switches "$pcscd")
  printf '  %-34s %10d %10d\n' "$1" $((b - a)) $((q - p))
}

# --- inside the private pcscd's namespaces ----------------------------------
inside() {
  local work=$1 binary=$2 name=$3
  BUILD_DIR=$(dirname "$binary")
  # shellcheck source=bench/card_run.sh
  . "$ROOT/bench/card_run.sh"
  printf '\n%s, %s s per state\n' "$name" "$SECONDS_PER_STATE"
  printf '  %-34s %10s %10s\n' "context switches" "service" "pcscd"
  measure "pcscd alone (no service)" ""
  local port
  port=$("$work/bench_helper" port)
  cp "$binary" "$work/ordivex"
  BUILD_DIR=$work
  start_service "$work" "$port"
  local token header=()
  token=$(cat "$TOKEN")
  header=(-H "Origin: $ORIGIN" -H "Authorization: Bearer $token")
  measure "no client" "$SVC_PID"

  local fds=() fd i
  for i in $(seq 100); do
    exec {fd}<>"/dev/tcp/127.0.0.1/$port"
    fds+=("$fd")
  done
  measure "100 idle connections" "$SVC_PID"
  for fd in "${fds[@]}"; do exec {fd}>&-; done

  local streams=() n
  for n in 1 256; do
    while ((${#streams[@]} < n)); do
      curl -sN "${header[@]}" "http://127.0.0.1:$port/events" >/dev/null &
      streams+=($!)
    done
    measure "$n GET /events stream$([ "$n" = 1 ] || echo s)" "$SVC_PID"
  done
  kill "${streams[@]}" 2>/dev/null || true
  wait "${streams[@]}" 2>/dev/null || true
}

if [ "${1:-}" = --inside ]; then
  inside "$2" "$3" "$4"
  exit
fi

before=
for arg in "$@"; do
  case $arg in
  before=*) before=${arg#before=} ;;
  *) die "unknown argument $arg" ;;
  esac
done
[ "$(id -u)" = 0 ] || die "needs root (the reader runs beside a private pcscd in its own namespaces)"
command -v curl >/dev/null || die "needs curl"

say "building the Release binary and the virtual card in $BUILD_DIR"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORDIVEX_TESTS=OFF >/dev/null
ninja -j2 -C "$BUILD_DIR" ordivex virtual_eid >/dev/null

WORK=$(mktemp -d /tmp/ordivex-wakeups.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM
cc -O2 -Wall -o "$WORK/bench_helper" "$ROOT/bench/bench_helper.c"

# shellcheck source=bench/quiet.sh
. "$ROOT/bench/quiet.sh"
wait_quiet "$QUIET"
say "machine busy ${BUSY_BEFORE}% before the measure"

export BENCH_SECONDS=$SECONDS_PER_STATE
run() {
  mkdir -p "$WORK/$2"
  cp "$WORK/bench_helper" "$WORK/$2/"
  "$ROOT/tests/with_pcscd.sh" "$ROOT/bench/wakeups.sh" --inside "$WORK/$2" "$1" "$3" \
    2>"$WORK/$2.log" || {
    cat "$WORK/$2.log" >&2
    die "the measure of $1 failed"
  }
}
run "$BUILD_DIR/ordivex" this "this build ($BUILD_DIR/ordivex)"
[ -z "$before" ] || run "$before" before "before ($before)"
