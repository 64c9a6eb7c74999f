#!/usr/bin/env bash
# HTTP benchmark of ordivex's /health, side by side with nginx and Go's
# net/http serving the same 55-byte body on other loopback ports.
#
#   bench/http_bench.sh
#
# Settings (environment):
#   BENCH_DURATION   seconds per wrk run (default 2)
#   BENCH_REPS       rounds: wrk runs per server and connection count (default 9)
#   BENCH_STARTS     starts measured for exec-to-listening (default 21)
#   BENCH_QUIET      seconds to wait at most for the machine to be idle (default 60)
#   BENCH_BUILD_DIR  release build directory (default build-release)
#   BENCH_BINARY     a service binary to measure instead of building one
#   BENCH_BASELINE   another service binary (an earlier build) measured in the
#                    same rounds, for before/after ratios ("vs base")
#   BENCH_CPUS       the processors everything runs on, as taskset takes them
#                    (default: two, on a machine with more; "all": every one;
#                    see bench/cpus.sh)
#
# What it does:
#   - builds a Release binary (-DORDIVEX_TESTS=OFF) in its own build directory;
#   - starts nginx with a private configuration in a temporary directory:
#     worker_processes 1, access_log off, keep-alive without a request limit,
#     the same body and the same "Vary" / "Cache-Control" / "Content-Type"
#     headers as the service;
#   - starts ordivex on a free port with a temporary HOME;
#   - starts bare_beast.cc, a bare synchronous Beast loop with one thread per
#     connection and no routing or checks, as a reference for what the
#     thread-per-connection model costs by itself;
#   - starts go_health.go (Go's net/http, GOMAXPROCS as Go sets it) when `go`
#     is installed;
#   - runs wrk with 1 connection (-t1), 64 and 256 connections (-t2, wrk's
#     default thread count), rotating the order of the servers from one round
#     to the next, and takes the medians of each figure and of the per-round
#     ratios; the servers and wrk share two processors (bench/cpus.sh);
#   - reads the service's VmRSS and Threads from /proc idle, every 50 ms
#     through all the rounds (whichever server is loaded) and after them;
#   - times exec to the first accepted connection (bench_helper.c), median;
#   - prints a table with the ratios to nginx and the goals, each ratio goal
#     with the middle half of its per-round ratios beside the median.
# Exit status 0 when the benchmark ran, whatever the figures; 1 when it could not.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DURATION=${BENCH_DURATION:-2}
REPS=${BENCH_REPS:-9}
STARTS=${BENCH_STARTS:-21}
QUIET=${BENCH_QUIET:-60}
BUILD_DIR=${BENCH_BUILD_DIR:-$ROOT/build-release}

say() { printf '%s\n' "$*" >&2; }
die() {
  say "http_bench: $*"
  exit 1
}
# shellcheck source=bench/cpus.sh
. "$ROOT/bench/cpus.sh"
pin_cpus "$0" "$@"

# --- tools -------------------------------------------------------------------
need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
for pkg in g++ pkg-config libboost1.81-dev libpcsclite-dev; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || need+=("$pkg")
done
if ((${#need[@]})); then
  [ "$(id -u)" = 0 ] || die "missing: ${need[*]} (install them with apt-get)"
  say "installing ${need[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

# --- build -------------------------------------------------------------------
if [ -n "${BENCH_BINARY:-}" ]; then
  BIN=$BENCH_BINARY
else
  say "building the Release binary in $BUILD_DIR"
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORDIVEX_TESTS=OFF >/dev/null
  ninja -j2 -C "$BUILD_DIR" ordivex >/dev/null
  BIN=$BUILD_DIR/ordivex
fi

WORK=$(mktemp -d /tmp/ordivex-bench.XXXXXX)
SVC_PID=
NGX_PID=
BARE_PID=
GO_PID=
BASE_PID=
SAMPLER_PID=
cleanup() {
  for p in $SAMPLER_PID $SVC_PID $BASE_PID $BARE_PID $NGX_PID $GO_PID; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

gcc -O2 -Wall -o "$WORK/bench_helper" "$ROOT/bench/bench_helper.c"
HELPER=$WORK/bench_helper
say "building the bare Beast reference"
g++ -std=c++20 -O3 -DNDEBUG -pthread -o "$WORK/bare_beast" "$ROOT/bench/bare_beast.cc"
SERVERS="svc bare ngx"
if command -v go >/dev/null; then
  say "building the Go net/http reference"
  (cd "$WORK" && GOCACHE="$WORK/gocache" go build -o "$WORK/go_health" \
    "$ROOT/bench/go_health.go") && SERVERS="svc bare ngx go"
fi

# --- wait for a quiet machine --------------------------------------------------
# shellcheck source=bench/quiet.sh
. "$ROOT/bench/quiet.sh"
wait_quiet "$QUIET"

# --- servers -----------------------------------------------------------------
wait_port() {
  local port=$1 _
  for _ in $(seq 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.02
  done
  return 1
}

# start_service NAME BINARY: the service on a free port with a HOME of its
# own; sets STARTED_PORT and STARTED_PID.
start_service() {
  STARTED_PORT=$("$HELPER" port)
  mkdir -p "$WORK/$1-home"
  env -u ORDIVEX_ALLOWED_ORIGINS -u ORDIVEX_ALLOW_NO_TOKEN -u XDG_CONFIG_HOME \
    HOME="$WORK/$1-home" ORDIVEX_PORT="$STARTED_PORT" "$2" 2>"$WORK/$1.log" &
  STARTED_PID=$!
  wait_port "$STARTED_PORT" || die "$1 did not start: $(cat "$WORK/$1.log")"
}

start_service service "$BIN"
SVC_PORT=$STARTED_PORT SVC_PID=$STARTED_PID
if [ -n "${BENCH_BASELINE:-}" ]; then
  start_service baseline "$BENCH_BASELINE"
  BASE_PORT=$STARTED_PORT BASE_PID=$STARTED_PID
  SERVERS="$SERVERS base"
fi

if [[ $SERVERS == *go* ]]; then
  GO_PORT=$("$HELPER" port)
  "$WORK/go_health" "$GO_PORT" &
  GO_PID=$!
  wait_port "$GO_PORT" || die "the Go reference did not start"
fi

BARE_PORT=$("$HELPER" port)
"$WORK/bare_beast" "$BARE_PORT" &
BARE_PID=$!
wait_port "$BARE_PORT" || die "the bare Beast reference did not start"

NGX_PORT=$("$HELPER" port)
mkdir -p "$WORK/nginx"
cat >"$WORK/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 1024; }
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
    listen 127.0.0.1:$NGX_PORT;
    location = /health {
      default_type "application/json; charset=utf-8";
      add_header Vary Origin always;
      add_header Cache-Control no-store always;
      return 200 '{"status":"ok","tokenRequired":true,"version":"0.1.0"}\n';
    }
  }
}
EOF
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
NGX_PID=$!
wait_port "$NGX_PORT" || die "nginx did not start: $(cat "$WORK/nginx/error.log" 2>/dev/null)"

# Both must send the same body.
body_of() {
  exec 3<>"/dev/tcp/127.0.0.1/$1"
  printf 'GET /health HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$1" >&3
  sed '1,/^\r$/d' <&3
  exec 3<&-
}
want=$'{"status":"ok","tokenRequired":true,"version":"0.1.0"}'
[ "$(body_of "$SVC_PORT")" = "$want" ] || die "unexpected body from the service"
[ "$(body_of "$NGX_PORT")" = "$want" ] || die "unexpected body from nginx"
[ "$(body_of "$BARE_PORT")" = "$want" ] || die "unexpected body from the bare Beast reference"
if [ -n "$GO_PID" ]; then
  [ "$(body_of "$GO_PORT")" = "$want" ] || die "unexpected body from the Go reference"
fi
if [ -n "$BASE_PID" ]; then
  [ "$(body_of "$BASE_PORT")" = "$want" ] || die "unexpected body from the baseline"
fi

status_field() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
rss_kib() {
  local total=0 p
  for p in "$@"; do total=$((total + $(status_field "$p" VmRSS))); done
  echo "$total"
}

sleep 0.5
SVC_RSS_IDLE=$(rss_kib "$SVC_PID")
SVC_THREADS_IDLE=$(status_field "$SVC_PID" Threads)
NGX_PIDS="$NGX_PID $(pgrep -P "$NGX_PID" | tr '\n' ' ')"
# shellcheck disable=SC2086
NGX_RSS_IDLE=$(rss_kib $NGX_PIDS)

# --- load --------------------------------------------------------------------
# Converts wrk's latency (like 93.00us, 1.62ms, 1.01s) to microseconds.
to_us() {
  awk -v v="$1" 'BEGIN {
    n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
    if (u == "us") f = 1; else if (u == "ms") f = 1000; else if (u == "s") f = 1000000; else f = 1
    printf "%.0f", n * f }'
}

# CPU time (user + system, clock ticks) used so far by the given processes,
# their exited threads included.
cpu_ticks() {
  local total=0 p f
  for p in "$@"; do
    f=$(sed 's/.*) //' "/proc/$p/stat")
    total=$((total + $(awk '{ print $12 + $13 }' <<<"$f")))
  done
  echo "$total"
}
pids_of() { case $1 in svc) echo "$SVC_PID" ;; bare) echo "$BARE_PID" ;; ngx) echo "$NGX_PIDS" ;; go) echo "$GO_PID" ;; base) echo "$BASE_PID" ;; esac; }
TICK_US=$((1000000 / $(getconf CLK_TCK)))

# run_wrk NAME PORT CONNECTIONS: appends "rps p50us p99us cpu_ns_per_request"
# to $WORK/NAME-cN.
run_wrk() {
  local name=$1 port=$2 conns=$3 threads=1 out t0 t1
  ((conns > 1)) && threads=2
  # shellcheck disable=SC2046
  t0=$(cpu_ticks $(pids_of "$name"))
  out=$(wrk -t"$threads" -c"$conns" -d"${DURATION}s" --latency "http://127.0.0.1:$port/health")
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    say "warning: $name c$conns: $(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ')"
  fi
  # shellcheck disable=SC2046
  t1=$(cpu_ticks $(pids_of "$name"))
  local rps p50 p99 reqs cpu
  rps=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' <<<"$out")
  reqs=$(awk '/ requests in / { print $1 }' <<<"$out")
  cpu=$(((t1 - t0) * TICK_US * 1000 / (reqs > 0 ? reqs : 1)))
  p50=$(to_us "$(awk '$1 == "50%" { print $2 }' <<<"$out")")
  p99=$(to_us "$(awk '$1 == "99%" { print $2 }' <<<"$out")")
  echo "$rps $p50 $p99 $cpu" >>"$WORK/$name-c$conns"
  say "  $name c$conns: $rps req/s, p50 ${p50}us, p99 ${p99}us, server CPU ${cpu}ns/request"
}

# Samples the service's threads and RSS every 50 ms into $WORK/samples. It
# runs through every server's rounds, so that its own cost weighs on each
# alike, and reads /proc without starting a process but sleep.
sample() {
  local key value _ threads rss
  while :; do
    while read -r key value _; do
      case $key in
        Threads:) threads=$value ;;
        VmRSS:) rss=$value ;;
      esac
    done <"/proc/$SVC_PID/status"
    echo "$threads $rss" >>"$WORK/samples"
    sleep 0.05
  done
}

say "wrk: ${REPS} x ${DURATION}s per server and connection count"
port_of() { case $1 in svc) echo "$SVC_PORT" ;; bare) echo "$BARE_PORT" ;; ngx) echo "$NGX_PORT" ;; go) echo "$GO_PORT" ;; base) echo "$BASE_PORT" ;; esac; }
# rotate N WORDS...: the words turned left N times.
rotate() {
  local n=$1
  shift
  local -a w=("$@")
  n=$((n % ${#w[@]}))
  echo "${w[@]:n}" "${w[@]:0:n}"
}
CONNS="1 64 256"
sample &
SAMPLER_PID=$!
for conns in $CONNS; do
  for rep in $(seq "$REPS"); do
    # Rotate the order so that no server always follows the same one.
    # shellcheck disable=SC2086
    order=$(rotate "$rep" $SERVERS)
    for who in $order; do
      run_wrk "$who" "$(port_of "$who")" "$conns"
    done
  done
done
kill "$SAMPLER_PID"
wait "$SAMPLER_PID" 2>/dev/null || true
SAMPLER_PID=

sleep 1
SVC_RSS_AFTER=$(rss_kib "$SVC_PID")
SVC_HWM=$(status_field "$SVC_PID" VmHWM)
SVC_THREADS_AFTER=$(status_field "$SVC_PID" Threads)
SVC_THREADS_LOAD=$(awk 'BEGIN { m = 0 } $1 > m { m = $1 } END { print m }' "$WORK/samples")
# shellcheck disable=SC2086
NGX_RSS_AFTER=$(rss_kib $NGX_PIDS)

# --- start-up ----------------------------------------------------------------
say "start-up: $STARTS starts"
mkdir -p "$WORK/starts"
"$HELPER" startup "$BIN" "$STARTS" "$WORK/starts" >"$WORK/startup" || die "start-up measure failed"
LISTEN_MS=$(awk -F= '$1 == "listen_ms" { print $2 }' "$WORK/startup")
REPLY_MS=$(awk -F= '$1 == "reply_ms" { print $2 }' "$WORK/startup")
BUSY_AFTER=$(busy)

# --- report ------------------------------------------------------------------
# med FILE COLUMN: median of a column.
med() {
  awk -v c="$2" '{ print $c }' "$1" | sort -n | awk '{ v[NR] = $1 }
    END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.0f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2fx", a / b }'; }
# pratios A B CONNS COLUMN: A's figure divided by B's in the same round, one
# per round, sorted (paired, so that slow changes in the machine's load cancel).
pratios() {
  paste -d' ' "$WORK/$1-c$3" "$WORK/$2-c$3" |
    awk -v c="$4" '{ b = $(c + 4); if (b > 0) printf "%.4f\n", $c / b }' | sort -g
}
# pratio_num A B CONNS COLUMN: the median of those ratios.
pratio_num() {
  pratios "$@" | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2];
      else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
pratio() { awk -v r="$(pratio_num "$@")" 'BEGIN { printf "%.2fx", r }'; }
# pspread A B CONNS COLUMN: the middle half of those ratios (the first and
# third quartiles), to show how far the rounds spread around the median that
# the goals are read on.
pspread() {
  pratios "$@" | awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
      lo = int((NR - 1) / 4) + 1; hi = NR - lo + 1
      printf "rounds %.2f-%.2f", v[lo], v[hi] }'
}
verdict() { if [ "$1" = 1 ]; then echo "met"; else echo "MISSED"; fi; }
ge() { awk -v a="$1" -v b="$2" 'BEGIN { print (a >= b) ? 1 : 0 }'; }

# M[server,figure,connections]: the medians.
declare -A M
for c in $CONNS; do
  for who in $SERVERS; do
    col=1
    for f in rps p50 p99 cpu; do
      M[$who,$f,$c]=$(med "$WORK/$who-c$c" $col)
      col=$((col + 1))
    done
  done
done

met=0
total=0
goal() { # goal DESCRIPTION OK
  total=$((total + 1))
  [ "$2" = 1 ] && met=$((met + 1))
  printf '  %-74s %s\n' "$1" "$(verdict "$2")"
}

{
  echo
  echo "ordivex /health vs nginx $("$NGINX" -v 2>&1 | sed 's|.*/||') (worker_processes 1, access_log off), Go net/http and a bare Beast loop"
  echo "$REPS rounds of wrk ${DURATION}s runs; 1 conn: -t1, more: -t2; $BENCH_CPU_NOTE; machine busy ${BUSY_BEFORE}% before, ${BUSY_AFTER}% after"
  echo
  row() { printf '%-38s %12s %12s %12s %12s %9s %9s %9s\n' "$@"; }
  fig() { echo "${M[$1,$2,$3]:--}"; }
  goratio() { if [ -n "$GO_PID" ]; then pratio svc go "$@"; else echo "-"; fi; }
  row "figure" "ordivex" "nginx" "Go" "bare Beast" "vs nginx" "vs Go" "vs bare"
  row "--------------------------------------" "------------" "------------" "------------" "------------" "---------" "---------" "---------"
  for c in $CONNS; do
    for f in rps p50 p99 cpu; do
      case $f in
        rps) label="req/s, $c conn" col=1 ;;
        p50) label="p50 latency (us), $c conn" col=2 ;;
        p99) label="p99 latency (us), $c conn" col=3 ;;
        cpu) label="server CPU per request (ns), $c conn" col=4 ;;
      esac
      row "$label" "$(fig svc $f "$c")" "$(fig ngx $f "$c")" "$(fig go $f "$c")" "$(fig bare $f "$c")" \
        "$(pratio svc ngx "$c" "$col")" "$(goratio "$c" "$col")" "$(pratio svc bare "$c" "$col")"
    done
  done
  row "RSS idle (KiB)" "$SVC_RSS_IDLE" "$NGX_RSS_IDLE" "-" "-" "$(ratio "$SVC_RSS_IDLE" "$NGX_RSS_IDLE")" "-" "-"
  row "RSS after load (KiB)" "$SVC_RSS_AFTER" "$NGX_RSS_AFTER" "-" "-" "$(ratio "$SVC_RSS_AFTER" "$NGX_RSS_AFTER")" "-" "-"
  row "RSS peak, VmHWM (KiB)" "$SVC_HWM" "-" "-" "-" "-" "-" "-"
  row "threads idle / load / after" "$SVC_THREADS_IDLE / $SVC_THREADS_LOAD / $SVC_THREADS_AFTER" "2 procs" "-" "-" "-" "-" "-"
  row "exec to listening (ms), median" "$LISTEN_MS" "-" "-" "-" "-" "-" "-"
  row "exec to first reply (ms), median" "$REPLY_MS" "-" "-" "-" "-" "-" "-"
  echo "(figures: medians over the rounds; ratios: medians of the per-round ratios, for latency and CPU"
  echo " below 1 is better; nginx RSS and CPU are master + worker; idle RSS is after one request)"
  if [ -n "$BASE_PID" ]; then
    echo
    echo "against the baseline $BENCH_BASELINE, in the same rounds:"
    row "figure" "ordivex" "baseline" "" "" "vs base" "base/nginx" ""
    for c in $CONNS; do
      for f in rps p99 cpu; do
        case $f in
          rps) label="req/s, $c conn" col=1 ;;
          p99) label="p99 latency (us), $c conn" col=3 ;;
          cpu) label="server CPU per request (ns), $c conn" col=4 ;;
        esac
        row "$label" "$(fig svc $f "$c")" "$(fig base $f "$c")" "" "" \
          "$(pratio svc base "$c" "$col")" "$(pratio base ngx "$c" "$col")" ""
      done
    done
  fi
  echo
  echo "goals (\"rounds a-b\": the middle half of the per-round ratios):"
  for c in $CONNS; do
    goal "req/s at $c conn >= 1.0x nginx ($(pratio svc ngx "$c" 1), $(pspread svc ngx "$c" 1))" \
      "$(ge "$(pratio_num svc ngx "$c" 1)" 1.0)"
    if [ -n "$GO_PID" ]; then
      goal "req/s at $c conn >= 1.4x Go ($(pratio svc go "$c" 1), $(pspread svc go "$c" 1))" \
        "$(ge "$(pratio_num svc go "$c" 1)" 1.4)"
    fi
    goal "p99 at $c conn <= nginx ($(pratio svc ngx "$c" 3), $(pspread svc ngx "$c" 3))" \
      "$(ge 1.0 "$(pratio_num svc ngx "$c" 3)")"
  done
  goal "threads under load = idle ($SVC_THREADS_LOAD, $SVC_THREADS_IDLE idle)" \
    "$((SVC_THREADS_LOAD <= SVC_THREADS_IDLE ? 1 : 0))"
  goal "idle RSS < 4096 KiB (${SVC_RSS_IDLE} KiB)" "$(awk -v a="$SVC_RSS_IDLE" 'BEGIN { print (a < 4096) ? 1 : 0 }')"
  goal "exec to listening < 10 ms (${LISTEN_MS} ms)" "$(awk -v a="$LISTEN_MS" 'BEGIN { print (a < 10) ? 1 : 0 }')"
  goal "RSS after load within 1024 KiB of idle (+$((SVC_RSS_AFTER - SVC_RSS_IDLE)) KiB)" \
    "$(((SVC_RSS_AFTER - SVC_RSS_IDLE) <= 1024 ? 1 : 0))"
  echo "$met of $total goals met"
}
