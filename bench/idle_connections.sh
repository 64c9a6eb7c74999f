#!/usr/bin/env bash
# The service with 5,000 idle connections opened: its memory, threads and
# the /health latency meanwhile, for one or more builds side by side (say the
# build before a change and the one after), and how many of the connections
# are still open (past its cap, 4,096 or the descriptor limit less 64, the
# service closes the idlest to make room for the next).
#
#   bench/idle_connections.sh LABEL=BINARY [LABEL=BINARY...]
#
# Settings (environment): IDLE_CONNECTIONS (default 5000), IDLE_DURATION
# (seconds of wrk per measure, default 3), IDLE_ROUNDS (latency rounds,
# default 5), IDLE_QUIET (seconds over which the wake-ups of an idle service
# are counted, default 10), IDLE_NEVER_SENT=1 (the held connections never
# send a byte; by default each is served one keep-alive request first).
#
# For each binary: start it twice on free ports with temporary HOMEs and the
# descriptor limit raised to the hard limit (so that a build that does not
# raise it itself can hold the connections too): one instance holds the idle
# connections, the other none. Read VmRSS and Threads from /proc after one
# request; open the idle connections on the first (idle_hold.c) and read the
# figures again; then, in IDLE_ROUNDS rounds, run wrk -t1 -c1 on /health of
# both instances one after the other, in turns, and take the medians of p50
# and p99 and of the per-round p99 ratio (with the connections against
# without, measured moments apart, so that the machine's load cancels out);
# close the connections and read VmRSS once more after 2 s. Wake-ups: the
# context switches of all the service's threads over IDLE_QUIET seconds,
# idle without connections and idle with them held.
# Exit status 0 when the benchmark ran, whatever the figures.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
N=${IDLE_CONNECTIONS:-5000}
DURATION=${IDLE_DURATION:-3}
ROUNDS=${IDLE_ROUNDS:-5}
QUIET=${IDLE_QUIET:-10}
SERVED=served
[ "${IDLE_NEVER_SENT:-0}" = 1 ] && SERVED=
(($# > 0)) || { echo "usage: $0 LABEL=BINARY..." >&2; exit 1; }
command -v wrk >/dev/null || { echo "idle_connections: wrk is missing" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"

WORK=$(mktemp -d /tmp/ordivex-idle.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
gcc -O2 -Wall -o "$WORK/idle_hold" "$ROOT/bench/idle_hold.c"
gcc -O2 -Wall -o "$WORK/bench_helper" "$ROOT/bench/bench_helper.c"

status_field() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
to_us() {
  awk -v v="$1" 'BEGIN { n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
    f = (u == "ms") ? 1000 : (u == "s") ? 1000000 : 1; printf "%.0f", n * f }'
}
latency() { # PORT: "p50 p99" in microseconds
  local out
  out=$(wrk -t1 -c1 -d"${DURATION}s" --latency "http://127.0.0.1:$1/health")
  echo "$(to_us "$(awk '$1 == "50%" { print $2 }' <<<"$out")") $(to_us "$(awk '$1 == "99%" { print $2 }' <<<"$out")")"
}
# Context switches so far of all the threads of a process.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '$1 ~ /^(non)?voluntary_ctxt_switches:$/ { n += $2 } END { print n + 0 }'
}
wakeups() { # PID: the context switches over QUIET seconds
  local a
  a=$(switches "$1")
  sleep "$QUIET"
  echo $(($(switches "$1") - a))
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
start() { # LABEL BINARY: starts an instance, sets $port and $pid
  port=$("$WORK/bench_helper" port)
  mkdir -p "$WORK/$1"
  HOME="$WORK/$1" ORDIVEX_PORT=$port "$2" 2>"$WORK/$1.log" &
  pid=$!
  PIDS+=("$pid")
  for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.02; done
}

printf '%-8s %10s %12s %12s %12s %12s %12s %12s %12s %10s %14s\n' build "RSS idle" "RSS +${N}" "RSS closed" \
  "threads" "p50 idle" "p50 +${N}" "p99 idle" "p99 +${N}" "p99 ratio" "wake-ups/${QUIET}s"
for build in "$@"; do
  label=${build%%=*}
  bin=${build#*=}
  start "$label-ref" "$bin"
  ref_port=$port ref_pid=$pid
  start "$label" "$bin"
  latency "$port" >/dev/null
  latency "$ref_port" >/dev/null
  sleep 1
  rss_idle=$(status_field "$pid" VmRSS)
  threads_idle=$(status_field "$pid" Threads)
  wake_idle=$(wakeups "$pid")
  coproc HOLD { "$WORK/idle_hold" "$port" "$N" $SERVED; }
  read -r _ got <&"${HOLD[0]}"
  # Kept-alive connections give their read buffers back shortly after their
  # request; the wait leaves room for a build that keeps them longer.
  sleep 2
  # Still open: past its cap the service closed the idlest to make room.
  echo count >&"${HOLD[1]}"
  read -r _ open <&"${HOLD[0]}"
  soft=$(awk '$1 == "Max" && $2 == "open" && $3 == "files" { print $4 }' "/proc/$pid/limits")
  cap=$(awk -v s="$soft" 'BEGIN { c = s - 64; if (s <= 128) c = s; print (c < 4096) ? c : 4096 }')
  rss_held=$(status_field "$pid" VmRSS)
  threads=$(status_field "$pid" Threads)
  wake_held=$(wakeups "$pid")
  : >"$WORK/rounds"
  for r in $(seq "$ROUNDS"); do
    if ((r % 2)); then
      read -r p50b p99b < <(latency "$port")
      read -r p50a p99a < <(latency "$ref_port")
    else
      read -r p50a p99a < <(latency "$ref_port")
      read -r p50b p99b < <(latency "$port")
    fi
    echo "$p50a $p99a $p50b $p99b" >>"$WORK/rounds"
  done
  p50a=$(awk '{ print $1 }' "$WORK/rounds" | median)
  p99a=$(awk '{ print $2 }' "$WORK/rounds" | median)
  p50b=$(awk '{ print $3 }' "$WORK/rounds" | median)
  p99b=$(awk '{ print $4 }' "$WORK/rounds" | median)
  p99ratio=$(awk '$2 > 0 { print $4 / $2 }' "$WORK/rounds" | median)
  exec {HOLD[1]}>&-
  wait "$HOLD_PID" 2>/dev/null || true
  sleep 2
  rss_closed=$(status_field "$pid" VmRSS)
  printf '%-8s %10s %12s %12s %12s %12s %12s %12s %12s %10s %14s\n' "$label" "${rss_idle}K" "${rss_held}K" \
    "${rss_closed}K" "$threads_idle -> $threads" "${p50a}us" "${p50b}us" "${p99a}us" "${p99b}us" \
    "$(awk -v r="$p99ratio" 'BEGIN { printf "%.2fx", r }')" "$wake_idle / $wake_held"
  echo "  ($label: $got of $N connected, $open still open after 2 s; its cap allows $cap)"
  kill "$pid" "$ref_pid"
  wait "$pid" "$ref_pid" 2>/dev/null || true
done
echo "(p50 and p99: medians over $ROUNDS rounds; \"idle\": a second instance without the connections," \
  "measured in turns with the first; p99 ratio: median of the per-round ratios;" \
  "connections: ${SERVED:-never sent a byte}${SERVED:+ one request each, then idle})"
