#!/bin/sh
# ordivex.exe under Wine on a Windows desk with no reader attached, where
# Windows' smart-card service is not running: the bridge answers as that
# service does (winscard_bridge_server --service-with-readers) beside a
# private pcscd that knows no reader. The service must take it for "no
# reader yet": GET /readers lists none, GET /events streams an empty list,
# GET /eid waits its 9 s and answers "aucune carte lue", never the reply of
# a missing smart-card service; and once a reader comes (a pcscd with the
# vpcd readers takes the other's place), the stream lists it.
#
#   tests/windows/no_reader_test.sh --windows-bin DIR --bridge-server PATH
#     --service-exe PATH --prefix WINEPREFIX
#
# Exits 77 (skipped) without Wine or the Windows build; needs root.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bin="" bridge="" service_exe="" prefix=""
while [ $# -gt 0 ]; do
  case "$1" in
  --windows-bin) bin=$2 ;;
  --bridge-server) bridge=$2 ;;
  --service-exe) service_exe=$2 ;;
  --prefix) prefix=$2 ;;
  *)
    echo "no_reader_test.sh: unknown argument $1" >&2
    exit 2
    ;;
  esac
  shift 2
done
if [ -z "$bin" ] || [ -z "$bridge" ] || [ -z "$service_exe" ] || [ -z "$prefix" ]; then
  echo "usage: $0 --windows-bin DIR --bridge-server PATH --service-exe PATH --prefix DIR" >&2
  exit 2
fi
if [ ! -f "$bin/winscard.dll" ] || [ ! -f "$service_exe" ]; then
  echo "no_reader_test.sh: the Windows build is missing (needs MinGW-w64): skipped" >&2
  exit 77
fi
if ! command -v wine >/dev/null 2>&1; then
  echo "no_reader_test.sh: wine is not installed: skipped" >&2
  exit 77
fi

work=$(mktemp -d)
pids=""
namespaces=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  # unshare ignores SIGTERM while it waits; once it is killed, everything in
  # its namespaces goes with it.
  [ -n "$namespaces" ] && kill -KILL "$namespaces" 2>/dev/null || true
  for pid in $pids $namespaces; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "no_reader_test.sh: $*" >&2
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

# Inside the namespaces, the pcscd of with_pcscd.sh gives way to one with
# an empty reader configuration, behind the same socket folder.
mkdir "$work/pcscd"
: >"$work/empty.conf"
# Then, once asked, the vpcd readers come: a pcscd with the usual
# configuration takes its place.
cat >"$work/no_readers.sh" <<EOF
#!/bin/sh
restart() {
  kill \$(cat /run/pcscd/pcscd.pid)
  while [ -S /run/pcscd/pcscd.comm ]; do sleep 0.05; done
  pcscd --foreground "\$@" 2>>"$work/pcscd.log" &
  until [ -S /run/pcscd/pcscd.comm ]; do sleep 0.05; done
}
restart --config "$work/empty.conf"
: >"$work/ready"
until [ -e "$work/attach" ]; do sleep 0.05; done
restart
: >"$work/attached"
wait
EOF
chmod +x "$work/no_readers.sh"
ORDIVEX_PCSCD_DIR="$work/pcscd" "$here/../with_pcscd.sh" "$work/no_readers.sh" \
  2>"$work/namespaces.log" &
namespaces=$!
await "$work/ready" "$namespaces" "the pcscd without readers"

export PCSCLITE_CSOCK_NAME="$work/pcscd/pcscd.comm"
"$bridge" --service-with-readers --port-file "$work/port" 2>"$work/bridge.log" &
pids="$pids $!"
await "$work/port" "$!" "winscard_bridge_server"

mkdir "$work/app" "$work/home"
cp "$service_exe" "$work/app/ordivex.exe"
cp "$bin/winscard.dll" "$work/app/"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
HOME="$work/home" ORDIVEX_PORT=$port ORDIVEX_ALLOW_NO_TOKEN=1 \
  ORDIVEX_WINSCARD_PORT=$(cat "$work/port") WINEDLLOVERRIDES="winscard=n,b" \
  "$here/wine_run.sh" --prefix "$prefix" "$work/app/ordivex.exe" >"$work/service.log" 2>&1 &
pids="$pids $!"
tries=0
until curl -sf -o /dev/null "http://127.0.0.1:$port/health"; do
  tries=$((tries + 1))
  kill -0 "$!" 2>/dev/null || fail "the service ended early"
  [ "$tries" -le 300 ] || fail "the service did not come up"
  sleep 0.1
done

origin="Origin: http://localhost:3000"
readers=$(curl -s -w ' %{http_code}' -H "$origin" "http://127.0.0.1:$port/readers")
[ "$readers" = '{"readers":[]}
 200' ] || fail "GET /readers answered: $readers"
echo "no_reader_test.sh: GET /readers lists no reader"

curl -s -N -m 3 -H "$origin" "http://127.0.0.1:$port/events" >"$work/events.txt" || true
grep -qxF 'data: {"readers":[]}' "$work/events.txt" ||
  fail "GET /events streamed: $(cat "$work/events.txt")"
echo "no_reader_test.sh: GET /events streams an empty list"

start=$(date +%s)
eid=$(curl -s -w ' %{http_code}' -H "$origin" "http://127.0.0.1:$port/eid")
waited=$(($(date +%s) - start))
[ "$eid" = '{"error":"aucune carte lue (lecteur/carte absent ?)"}
 503' ] || fail "GET /eid answered: $eid"
[ "$waited" -ge 8 ] || fail "GET /eid answered after ${waited}s, before its 9 s"
echo "no_reader_test.sh: GET /eid waited ${waited}s for a reader and a card"

# A reader plugged in: Windows starts its service, and the stream follows.
curl -s -N -m 40 -H "$origin" "http://127.0.0.1:$port/events" >"$work/events.txt" &
stream=$!
pids="$pids $stream"
# The reader comes only once the stream has told there is none: on a busy
# machine its first list may take longer than any fixed pause.
tries=0
until grep -qxF 'data: {"readers":[]}' "$work/events.txt"; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || fail "the stream did not begin: $(cat "$work/events.txt")"
  sleep 0.1
done
: >"$work/attach"
await "$work/attached" "$namespaces" "the pcscd with the readers"
tries=0
until grep -q '"name":"Virtual PCD 00 00"' "$work/events.txt"; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || fail "the stream did not follow the reader: $(cat "$work/events.txt")"
  sleep 0.1
done
grep -qxF 'data: {"readers":[]}' "$work/events.txt" || fail "the stream began with: $(cat "$work/events.txt")"
echo "no_reader_test.sh: GET /events lists the reader once it comes"
