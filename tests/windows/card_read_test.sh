#!/bin/sh
# A Windows program reads the virtual eID through the real PC/SC stack:
# pcsc_probe.exe under Wine, with the bridge's winscard.dll beside it, sends
# its PC/SC calls to winscard_bridge_server, which makes them against a
# private pcscd whose first reader holds testing/virtual_eid's card.
#
#   tests/windows/card_read_test.sh --windows-bin DIR --bridge-server PATH
#     --virtual-eid PATH --prefix WINEPREFIX [--native-probe PATH] [--rounds N]
#
# The card and pcscd run in namespaces of their own (tests/with_pcscd.sh);
# pcscd's socket folder is shared with this script, where the bridge server
# and Wine run, so that Wine's server and services stay outside them. Checks
# the reader list, the identity file (against virtual_eid --print-identity),
# SCardStatus, SCardReconnect and SCardCancel. With --native-probe, runs the
# Linux build of the same probe first; with --rounds N, both time N commands.
# With --service-exe (ordivex.exe) and --linux-service (the Linux ordivex),
# then runs both services against the same card and compares their replies
# to GET /eid, /eid/photo and /readers byte for byte (the Date line aside).
# Exits 77 (skipped) without Wine or the Windows build; needs root.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bin="" bridge="" card_program="" prefix="" native="" rounds=0 service_exe="" linux_service=""
while [ $# -gt 0 ]; do
  case "$1" in
  --windows-bin) bin=$2 ;;
  --bridge-server) bridge=$2 ;;
  --virtual-eid) card_program=$2 ;;
  --prefix) prefix=$2 ;;
  --native-probe) native=$2 ;;
  --rounds) rounds=$2 ;;
  --service-exe) service_exe=$2 ;;
  --linux-service) linux_service=$2 ;;
  *)
    echo "card_read_test.sh: unknown argument $1" >&2
    exit 2
    ;;
  esac
  shift 2
done
if [ -z "$bin" ] || [ -z "$bridge" ] || [ -z "$card_program" ] || [ -z "$prefix" ]; then
  echo "usage: $0 --windows-bin DIR --bridge-server PATH --virtual-eid PATH --prefix DIR" >&2
  exit 2
fi
if [ ! -f "$bin/pcsc_probe.exe" ] || [ ! -f "$bin/winscard.dll" ]; then
  echo "card_read_test.sh: the Windows build is missing (needs MinGW-w64): skipped" >&2
  exit 77
fi
if ! command -v wine >/dev/null 2>&1; then
  echo "card_read_test.sh: wine is not installed: skipped" >&2
  exit 77
fi

work=$(mktemp -d)
pids=""
card=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  # unshare ignores SIGTERM while it waits; once it is killed, everything in
  # its namespaces goes with it.
  [ -n "$card" ] && kill -KILL "$card" 2>/dev/null || true
  for pid in $pids $card; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "card_read_test.sh: $*" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && sed "s|^|$(basename "$log"): |" "$log" >&2
  done
  exit 1
}

# Waits up to 30 s for a file, while the process that makes it lives.
await() {
  tries=0
  until [ -e "$1" ]; do
    tries=$((tries + 1))
    kill -0 "$2" 2>/dev/null || fail "$3 ended early"
    [ "$tries" -le 600 ] || fail "$3 did not come up"
    sleep 0.05
  done
}

mkdir "$work/pcscd"
# A photo of 6000 bytes, every byte value, for GET /eid/photo.
python3 -c 'import sys; sys.stdout.buffer.write(bytes([0xFF, 0xD8]) + bytes(range(256)) * 23 + bytes(110))' \
  >"$work/photo.jpg"
ORDIVEX_PCSCD_DIR="$work/pcscd" "$here/../with_pcscd.sh" \
  "$card_program" --reader 0 --file 3F00DF014035="$work/photo.jpg" --ready "$work/ready" \
  2>"$work/card.log" &
card=$!
await "$work/ready" "$card" "the virtual card"

export PCSCLITE_CSOCK_NAME="$work/pcscd/pcscd.comm"
"$bridge" --port-file "$work/port" 2>"$work/bridge.log" &
pids="$pids $!"
await "$work/port" "$!" "winscard_bridge_server"

expected=$("$card_program" --print-identity | od -An -tx1 -v | tr -d ' \n')
check() {
  output=$1
  for line in "reader: Virtual PCD 00 00" "reader: Virtual PCD 00 01" \
    "status: Virtual PCD 00 00, protocol T=0, ATR 3b9813400aa503010101ad1311" \
    "identity: $expected" "cancel: SCARD_E_CANCELLED" "done"; do
    grep -qxF "$line" "$output" || fail "$2: no line \"$line\" in:
$(cat "$output")"
  done
}

timing=""
[ "$rounds" -gt 0 ] && timing="--rounds $rounds"
if [ -n "$native" ]; then
  # shellcheck disable=SC2086
  "$native" --cancel-check $timing >"$work/native.out" 2>>"$work/native.log" ||
    fail "the native probe failed: $(cat "$work/native.out")"
  check "$work/native.out" "native probe"
  grep '^transmit:' "$work/native.out" | sed 's/^/native /' || true
fi

# shellcheck disable=SC2086
ORDIVEX_WINSCARD_PORT=$(cat "$work/port") WINEDLLOVERRIDES="winscard=n,b" \
  "$here/wine_run.sh" --prefix "$prefix" "$bin/pcsc_probe.exe" --cancel-check $timing \
  >"$work/wine.out" 2>>"$work/wine.log" || fail "the probe under Wine failed: $(cat "$work/wine.out")"
tr -d '\r' <"$work/wine.out" >"$work/wine.txt"
check "$work/wine.txt" "probe under Wine"
grep "^wide names: same$" "$work/wine.txt" >/dev/null || fail "no UTF-16 reader names check"
grep '^transmit:' "$work/wine.txt" | sed 's/^/wine /' || true
echo "card_read_test.sh: the identity file read under Wine through the bridge"

[ -n "$service_exe" ] && [ -n "$linux_service" ] || exit 0
if [ ! -f "$service_exe" ]; then
  echo "card_read_test.sh: $service_exe is not built: skipped" >&2
  exit 77
fi

# The Windows service finds the bridge's winscard.dll beside it.
mkdir "$work/app"
cp "$service_exe" "$work/app/ordivex.exe"
cp "$bin/winscard.dll" "$work/app/"
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Starts a service (name, then its command) in development mode on a free
# port of its own, with a home of its own, and waits until it answers.
start_service() {
  name=$1
  shift
  port=$(free_port)
  mkdir -p "$work/$name-home"
  HOME="$work/$name-home" ORDIVEX_PORT=$port ORDIVEX_ALLOW_NO_TOKEN=1 "$@" \
    >"$work/$name.log" 2>&1 &
  pids="$pids $!"
  tries=0
  until curl -sf -o /dev/null "http://127.0.0.1:$port/health"; do
    tries=$((tries + 1))
    kill -0 "$!" 2>/dev/null || fail "the $name service ended early"
    [ "$tries" -le 300 ] || fail "the $name service did not come up"
    sleep 0.1
  done
  eval "${name}_port=$port"
}
# The reply to GET path, its Date line taken out.
reply() {
  curl -s -i -H "Origin: http://localhost:3000" "http://127.0.0.1:$1$2" | grep -av '^Date: '
}
start_service linux "$linux_service"
ORDIVEX_WINSCARD_PORT=$(cat "$work/port") WINEDLLOVERRIDES="winscard=n,b" \
  start_service windows "$here/wine_run.sh" --prefix "$prefix" "$work/app/ordivex.exe"
# shellcheck disable=SC2154
for path in /eid /eid/photo /readers; do
  reply "$linux_port" "$path" >"$work/linux.reply"
  reply "$windows_port" "$path" >"$work/windows.reply"
  head -c 15 "$work/linux.reply" | grep -q "^HTTP/1.1 200 OK" || fail "GET $path on Linux: $(head -1 "$work/linux.reply")"
  cmp -s "$work/linux.reply" "$work/windows.reply" ||
    fail "GET $path: ordivex.exe answered other bytes than ordivex:
$(diff -a "$work/linux.reply" "$work/windows.reply" | head -20)"
  echo "card_read_test.sh: GET $path: the same $(wc -c <"$work/windows.reply") bytes from ordivex.exe"
done
