#!/usr/bin/env bash
# GET /eid, GET /eid/photo and GET /eid/signed against a signed virtual eID:
# the time of each request and the card commands it sends, the record's
# read (/eid) being the baseline.
#
#   bench/eid_files_bench.sh    (as root: the card runs beside a private pcscd)
#
# Settings (environment):
#   BENCH_COUNT      measured requests per path and round (default 30)
#   BENCH_ROUNDS     rounds, each one run of every path, in turning order (default 3)
#   BENCH_CARD_DELAY milliseconds the virtual card waits before answering each
#                    command, as a real card takes time (default 0)
#   BENCH_QUIET      seconds to wait at most for the machine to be idle (default 60)
#   BENCH_BUILD_DIR  build directory holding ordivex and virtual_eid; built
#                    there as Release when missing (default build-release)
#
# The card holds the files that tests/make_signed_card.py makes (the default
# holder, its photo tests/fixtures/holder_photo.jpg of 2966 bytes, RSA
# signatures, a test National Register certificate). curl sends each run's
# requests one after another on one keep-alive connection with a paired
# page's headers; the card's command log (--log) counts the commands of each
# run. Needs /usr/bin/python3 with python3-cryptography and curl.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COUNT=${BENCH_COUNT:-30}
ROUNDS=${BENCH_ROUNDS:-3}
CARD_DELAY=${BENCH_CARD_DELAY:-0}
QUIET=${BENCH_QUIET:-60}
BUILD_DIR=${BENCH_BUILD_DIR:-$ROOT/build-release}
ORIGIN=http://localhost:3000
PATHS=(/eid /eid/photo /eid/signed)

say() { printf '%s\n' "$*" >&2; }
die() {
  say "eid_files_bench: $*"
  exit 1
}

# --- inside the private pcscd's namespaces ----------------------------------
# inside WORK: the card, the service, the runs; writes WORK/runs, one line
# per run: path, commands, then the seconds of each request.
inside() {
  local work=$1 files=() f
  # shellcheck source=bench/card_run.sh
  . "$ROOT/bench/card_run.sh"
  for f in "$work"/card/3F00*; do files+=(--file "${f##*/}=$f"); done
  start_card "$work" --delay "$CARD_DELAY" --log "$work/commands" "${files[@]}"
  local port=18788
  start_service "$work" "$port"
  local token=$TOKEN

  # One run: COUNT requests of one path on one connection.
  run() {
    local path=$1 before after urls=() i
    for ((i = 0; i < COUNT; i++)); do urls+=(-o /dev/null "http://127.0.0.1:$port$path"); done
    before=$(wc -l <"$work/commands")
    local times
    times=$(curl -sS --fail -w '%{time_total}\n' -H "Origin: $ORIGIN" \
      -H "Authorization: Bearer $(cat "$token")" "${urls[@]}") ||
      die "$path failed; the service's log: $(cat "$work/service.log")"
    after=$(wc -l <"$work/commands")
    echo "$path $((after - before)) $(echo "$times" | tr '\n' ' ')" >>"$work/runs"
  }
  local size path
  for path in "${PATHS[@]}"; do
    size=$(curl -sS -o /dev/null -w '%{size_download}' -H "Origin: $ORIGIN" \
      -H "Authorization: Bearer $(cat "$token")" "http://127.0.0.1:$port$path")
    echo "$path $size" >>"$work/sizes"
  done
  local round k n=${#PATHS[@]}
  for round in $(seq "$ROUNDS"); do
    say "round $round of $ROUNDS"
    # Each round starts with another path, so that none always comes first.
    for ((k = 0; k < n; k++)); do run "${PATHS[$(((round + k) % n))]}"; done
  done
}

if [ "${1:-}" = --inside ]; then
  inside "$2"
  exit
fi

# --- tools and build ----------------------------------------------------------
[ "$(id -u)" = 0 ] || die "needs root (the card runs beside a private pcscd in its own namespaces)"
command -v curl >/dev/null || die "needs curl"
/usr/bin/python3 -c 'import cryptography' 2>/dev/null || die "needs python3-cryptography"
if [ ! -x "$BUILD_DIR/ordivex" ] || [ ! -x "$BUILD_DIR/testing/virtual_eid" ]; then
  say "building the Release binary and the virtual card in $BUILD_DIR"
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORDIVEX_TESTS=OFF >/dev/null
  ninja -j2 -C "$BUILD_DIR" ordivex virtual_eid >/dev/null
fi

WORK=$(mktemp -d /tmp/ordivex-files-bench.XXXXXX)
[ -n "${BENCH_KEEP:-}" ] || trap 'rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM
/usr/bin/python3 "$ROOT/tests/make_signed_card.py" --out "$WORK/card" \
  --virtual-eid "$BUILD_DIR/testing/virtual_eid" >/dev/null

# shellcheck source=bench/quiet.sh
. "$ROOT/bench/quiet.sh"
wait_quiet "$QUIET"

export BENCH_COUNT=$COUNT BENCH_ROUNDS=$ROUNDS BENCH_CARD_DELAY=$CARD_DELAY BENCH_BUILD_DIR=$BUILD_DIR
"$ROOT/tests/with_pcscd.sh" "$ROOT/bench/eid_files_bench.sh" --inside "$WORK" 2>"$WORK/log" || {
  cat "$WORK/log" >&2
  die "the measure failed"
}
BUSY_AFTER=$(busy)

echo
echo "GET /eid, /eid/photo, /eid/signed against a signed virtual eID (vpcd reader 0, card delay ${CARD_DELAY} ms per command)"
echo "$ROUNDS rounds of $COUNT requests per path on one keep-alive connection; machine busy ${BUSY_BEFORE}% before, ${BUSY_AFTER}% after"
echo
awk -v count="$COUNT" '
  FILENAME ~ /sizes$/ { size[$1] = $2; next }
  {
    commands[$1] += $2
    for (i = 3; i <= NF; i++) t[$1, ++n[$1]] = $i * 1000
  }
  END {
    split("/eid /eid/photo /eid/signed", order, " ")
    for (k = 1; k <= 3; k++) {
      p = order[k]
      m = n[p]
      # insertion sort of the times, for the median and the 90th percentile
      for (i = 1; i <= m; i++) v[i] = t[p, i]
      for (i = 2; i <= m; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
      med[p] = v[int((m + 1) / 2)]
      p90[p] = v[int(m * 0.9) > 0 ? int(m * 0.9) : 1]
      per[p] = commands[p] / m
    }
    printf "%-12s %9s %9s %9s %10s %11s\n", "path", "median", "p90", "x /eid", "commands", "reply bytes"
    for (k = 1; k <= 3; k++) {
      p = order[k]
      printf "%-12s %7.2f ms %6.2f ms %8.2fx %10.1f %11d\n", p, med[p], p90[p], med[p] / med["/eid"], per[p], size[p]
    }
  }' "$WORK/sizes" "$WORK/runs"
