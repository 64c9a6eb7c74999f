#!/usr/bin/env bash
# TLS benchmark of ordivex's /health over https on its own port, side by side
# with nginx serving the same body over TLS with the same certificate (the
# service's own ECDSA P-256 leaf, handed to nginx).
#
#   bench/tls_bench.sh
#
# Settings (environment):
#   BENCH_DURATION   seconds per run (default 2)
#   BENCH_REPS       rounds, each running both servers in turn (default 7)
#   BENCH_QUIET      seconds to wait at most for the machine to be idle (default 60)
#   BENCH_BUILD_DIR  release build directory (default build-release)
#   BENCH_BINARY     a service binary to measure instead of building one
#   BENCH_CPUS       the processors everything runs on, as taskset takes them
#                    (default: two, on a machine with more; "all": every one;
#                    see bench/cpus.sh)
#
# What it measures, both servers in the same run, their order alternating
# from one round to the next, medians of the per-round ratios:
#   - kept-alive: wrk over https (TLS 1.3, ALPN http/1.1) at 1 connection
#     (-t1), 64 and 256 connections (-t2): requests per second;
#   - new connection: tls_connect.c, one connection after another, each a full
#     TLS 1.3 handshake (no resumption), GET /health and its reply:
#     connections per second;
# each ratio with the middle half of its per-round ratios ("rounds a-b").
# First, once: the memory of TLS_IDLE (default 1,000) idle kept-alive TLS
# connections (tls_hold.c: a handshake and one request each), in KiB a
# connection (the growth of the server's RSS, nginx's worker's), and of as
# many handshakes left half-open after 50 bytes of their ClientHello (the
# growth in all, and how many the server still holds after a second).
# nginx: worker_processes 1, access_log off, TLS 1.2 and 1.3, no HTTP/2.
# Exit status 0 when the benchmark ran, whatever the figures; 1 when it could not.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DURATION=${BENCH_DURATION:-2}
REPS=${BENCH_REPS:-7}
QUIET=${BENCH_QUIET:-60}
BUILD_DIR=${BENCH_BUILD_DIR:-$ROOT/build-release}

say() { printf '%s\n' "$*" >&2; }
die() {
  say "tls_bench: $*"
  exit 1
}
# shellcheck source=bench/cpus.sh
. "$ROOT/bench/cpus.sh"
pin_cpus "$0" "$@"
say "tls_bench: $BENCH_CPU_NOTE"

command -v wrk >/dev/null || die "missing: wrk"
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || die "missing: nginx-light"
dpkg-query -W -f='${Status}' libssl-dev 2>/dev/null | grep -q 'ok installed' ||
  die "missing: libssl-dev"

if [ -n "${BENCH_BINARY:-}" ]; then
  BIN=$BENCH_BINARY
else
  say "building the Release binary in $BUILD_DIR"
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORDIVEX_TESTS=OFF >/dev/null
  ninja -j2 -C "$BUILD_DIR" ordivex >/dev/null
  BIN=$BUILD_DIR/ordivex
fi

WORK=$(mktemp -d /tmp/ordivex-tls-bench.XXXXXX)
SVC_PID=
NGX_PID=
cleanup() {
  for p in $SVC_PID $NGX_PID; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

gcc -O2 -Wall -o "$WORK/bench_helper" "$ROOT/bench/bench_helper.c"
gcc -O2 -Wall -o "$WORK/tls_connect" "$ROOT/bench/tls_connect.c" -lssl -lcrypto
gcc -O2 -Wall -o "$WORK/tls_hold" "$ROOT/bench/tls_hold.c" -lssl -lcrypto
HELPER=$WORK/bench_helper

# shellcheck source=bench/quiet.sh
. "$ROOT/bench/quiet.sh"
wait_quiet "$QUIET"

wait_port() {
  local port=$1 _
  for _ in $(seq 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.02
  done
  return 1
}

SVC_PORT=$("$HELPER" port)
mkdir -p "$WORK/home"
env -u ORDIVEX_ALLOWED_ORIGINS -u ORDIVEX_ALLOW_NO_TOKEN -u XDG_CONFIG_HOME \
  HOME="$WORK/home" ORDIVEX_PORT="$SVC_PORT" "$BIN" 2>"$WORK/service.log" &
SVC_PID=$!
wait_port "$SVC_PORT" || die "the service did not start: $(cat "$WORK/service.log")"
CFG=$WORK/home/.config/zentavolta-ordivex
[ -f "$CFG/loopback.crt" ] || die "no certificate: $(cat "$WORK/service.log")"

NGX_PORT=$("$HELPER" port)
mkdir -p "$WORK/nginx"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 8192; }
http {
  access_log off;
  server_tokens off;
  keepalive_requests 1000000000;
  keepalive_timeout 300s;
  tcp_nodelay on;
  client_body_temp_path $WORK/nginx/client_body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$NGX_PORT ssl;
    ssl_certificate $CFG/loopback.crt;
    ssl_certificate_key $CFG/loopback.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    location = /health {
      default_type "application/json; charset=utf-8";
      add_header Vary Origin always;
      add_header Cache-Control no-store always;
      return 200 '{"status":"ok","tokenRequired":true,"version":"0.1.0"}\n';
    }
  }
}
CONF
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
NGX_PID=$!
wait_port "$NGX_PORT" || die "nginx did not start: $(cat "$WORK/nginx/error.log" 2>/dev/null)"

want='{"status":"ok","tokenRequired":true,"version":"0.1.0"}'
for port in "$SVC_PORT" "$NGX_PORT"; do
  got=$(curl -sk --tlsv1.3 "https://127.0.0.1:$port/health")
  [ "$got" = "$want" ] || die "unexpected body over https from port $port: $got"
done

# wrk's requests per second at c connections and t threads.
wrk_rps() {
  wrk -t"$3" -c"$2" -d"${DURATION}s" -H "Host: 127.0.0.1:$1" "https://127.0.0.1:$1/health" |
    awk '/^Requests\/sec:/ { print $2 }'
}
# New connections per second.
connect_rate() {
  "$WORK/tls_connect" "$1" "$DURATION" | awk '{ printf "%.1f\n", $1 / $2 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Memory first, while both servers are fresh (a heap that earlier load left
# holes in hides what new connections take): idle kept-alive TLS
# connections, and half-open handshakes.
IDLE=${TLS_IDLE:-1000}
ulimit -n "$(ulimit -Hn)"
rss_of() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status"; }
NGX_WORKER=$(pgrep -P "$NGX_PID" | head -1)
declare -A MEM
hold() { # WHO PORT PID MODE: sets MEM[WHO.MODE] (KiB in all) and MEM[WHO.MODE.open]
  local who=$1 port=$2 pid=$3 mode=$4 before after open
  sleep 1
  before=$(rss_of "$pid")
  coproc HOLDER { "$WORK/tls_hold" "$port" "$IDLE" "$mode"; }
  read -r _ _ <&"${HOLDER[0]}"
  sleep 1
  after=$(rss_of "$pid")
  echo count >&"${HOLDER[1]}"
  read -r _ open <&"${HOLDER[0]}"
  exec {HOLDER[1]}>&-
  wait "$HOLDER_PID" 2>/dev/null || true
  MEM[$who.$mode]=$((after - before))
  MEM[$who.$mode.open]=$open
}
for mode in kept hello; do
  hold svc "$SVC_PORT" "$SVC_PID" "$mode"
  hold ngx "$NGX_PORT" "$NGX_WORKER" "$mode"
done

declare -A FIG
for round in $(seq "$REPS"); do
  if ((round % 2)); then order="svc ngx"; else order="ngx svc"; fi
  for kind in k1 k64 k256 new; do
    for s in $order; do
      port=$SVC_PORT
      [ "$s" = ngx ] && port=$NGX_PORT
      case $kind in
        k1) v=$(wrk_rps "$port" 1 1) ;;
        k64) v=$(wrk_rps "$port" 64 2) ;;
        k256) v=$(wrk_rps "$port" 256 2) ;;
        new) v=$(connect_rate "$port") ;;
      esac
      FIG[$s.$kind]+="$v "
      eval "r_$s=$v"
    done
    # shellcheck disable=SC2154
    FIG[ratio.$kind]+="$(awk -v a="$r_svc" -v b="$r_ngx" 'BEGIN { printf "%.3f", a / b }') "
  done
  say "round $round/$REPS done"
done

# The middle half of the per-round ratios (first and third quartiles).
spread() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
      lo = int((NR - 1) / 4) + 1; hi = NR - lo + 1; printf "rounds %.2f-%.2f", v[lo], v[hi] }'
}
row() {
  local label=$1 kind=$2 unit=$3 goal=$4
  local svc ngx ratio
  svc=$(tr ' ' '\n' <<<"${FIG[svc.$kind]}" | grep . | median)
  ngx=$(tr ' ' '\n' <<<"${FIG[ngx.$kind]}" | grep . | median)
  ratio=$(tr ' ' '\n' <<<"${FIG[ratio.$kind]}" | grep . | median)
  printf '%-34s %12s %12s %8sx  %-18s %s\n' "$label ($unit)" "$svc" "$ngx" "$ratio" \
    "$(tr ' ' '\n' <<<"${FIG[ratio.$kind]}" | grep . | spread)" "$goal"
}

printf '\n%-34s %12s %12s %9s  %-18s %s\n' "https /health, median of $REPS" "ordivex" "nginx" "ratio" \
  "spread" "goal"
row "kept-alive, 1 connection" k1 "req/s" ">= 1.0x"
row "kept-alive, 64 connections" k64 "req/s" ">= 1.0x"
row "kept-alive, 256 connections" k256 "req/s" ">= 1.0x"
row "new connection + /health" new "conn/s" ">= 1.0x"
per() { awk -v k="$1" -v n="$2" 'BEGIN { printf "%.1f", (n > 0) ? k / n : 0 }'; }
kept_svc=$(per "${MEM[svc.kept]}" "${MEM[svc.kept.open]}")
kept_ngx=$(per "${MEM[ngx.kept]}" "${MEM[ngx.kept.open]}")
printf '%-34s %12s %12s %8sx  %-18s %s\n' "idle kept-alive TLS (KiB each)" "$kept_svc" "$kept_ngx" \
  "$(awk -v a="$kept_svc" -v b="$kept_ngx" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')" \
  "$IDLE held" "<= 1.0x"
printf '%-34s %12s %12s %9s  %-18s %s\n' "$IDLE half-open handshakes (KiB)" "${MEM[svc.hello]}" \
  "${MEM[ngx.hello]}" "" "held: ${MEM[svc.hello.open]} / ${MEM[ngx.hello.open]}" "bounded"
echo "(the servers $BENCH_CPU_NOTE; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
