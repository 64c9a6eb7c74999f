#!/usr/bin/env bash
# Whether one local process can lock other clients out: for each kind of
# hostile connection (hostile_hold.c: slow bodies, a byte every 20 s;
# headers cut short, reopened as they close; TLS hellos cut after 50 bytes,
# reopened likewise), LOCKOUT_CONNECTIONS of them (default 4,096, the cap)
# held by one process, then LOCKOUT_TRIES (default 15) GET /health from
# another client, one a second: how long each took (median and longest), how
# many took more than 1 s (the goal: none), the service's RSS, and how many
# of the hostile connections were open at the end.
#
#   bench/lockout.sh [BINARY]      (default build-release/ordivex)
#
# Exit status 0 when the benchmark ran, whatever the figures.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BIN=${1:-$ROOT/build-release/ordivex}
N=${LOCKOUT_CONNECTIONS:-4096}
TRIES=${LOCKOUT_TRIES:-15}
[ -x "$BIN" ] || { echo "lockout: no binary $BIN" >&2; exit 1; }
command -v curl >/dev/null || { echo "lockout: curl is missing" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"

WORK=$(mktemp -d /tmp/ordivex-lockout.XXXXXX)
SVC_PID=
cleanup() {
  if [ -n "$SVC_PID" ]; then kill "$SVC_PID" 2>/dev/null || true; wait "$SVC_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
gcc -O2 -Wall -o "$WORK/bench_helper" "$ROOT/bench/bench_helper.c"
gcc -O2 -Wall -o "$WORK/hostile_hold" "$ROOT/bench/hostile_hold.c" -lssl -lcrypto

PORT=$("$WORK/bench_helper" port)
mkdir -p "$WORK/home"
env -u ORDIVEX_ALLOWED_ORIGINS -u ORDIVEX_ALLOW_NO_TOKEN -u XDG_CONFIG_HOME \
  HOME="$WORK/home" ORDIVEX_PORT="$PORT" "$BIN" 2>"$WORK/service.log" &
SVC_PID=$!
for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break; sleep 0.02; done

rss() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$SVC_PID/status"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-8s %8s %12s %12s %10s %12s %10s\n' kind held "p50 /health" "max /health" "over 1 s" "RSS" "open at end"
for kind in body header hello; do
  coproc HOLD { "$WORK/hostile_hold" "$PORT" "$N" "$kind"; }
  read -r _ held <&"${HOLD[0]}"
  sleep 2  # past the grace before a request counts as slow
  : >"$WORK/times"
  for _ in $(seq "$TRIES"); do
    # A request that times out counts as its 30 s (curl prints its time then too).
    t=$(curl -s -o /dev/null -m 30 -w '%{time_total}' "http://127.0.0.1:$PORT/health") || true
    echo "${t:-30}" >>"$WORK/times"
    sleep 1
  done
  mem=$(rss)
  echo count >&"${HOLD[1]}"
  read -r _ open <&"${HOLD[0]}"
  exec {HOLD[1]}>&-
  wait "$HOLD_PID" 2>/dev/null || true
  printf '%-8s %8s %11.0fms %11.0fms %10s %11sK %10s\n' "$kind" "$held" \
    "$(awk '{ print $1 * 1000 }' "$WORK/times" | median)" \
    "$(awk '{ print $1 * 1000 }' "$WORK/times" | sort -g | tail -1)" \
    "$(awk '$1 > 1 { n++ } END { print n + 0 }' "$WORK/times")" "$mem" "$open"
  sleep 3
done
echo "(one process held $N connections of each kind; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
