#!/bin/sh
# A Boost.Beast server built for Windows serves under Wine: beast_probe.exe
# listens on a loopback port and curl from Linux gets its answer.
#
#   tests/windows/beast_http_test.sh PROBE.exe <wine_run.sh> --prefix DIR
#
# Exits 77 (skipped) without the Windows build, Wine or curl.
set -eu
probe=$1
shift
if [ ! -f "$probe" ]; then
  echo "beast_http_test.sh: $probe not built (needs MinGW-w64): skipped" >&2
  exit 77
fi
for tool in wine curl python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "beast_http_test.sh: $tool not installed: skipped" >&2
    exit 77
  fi
done

work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$@" "$probe" "$port" >"$work/out" 2>"$work/err" &
server=$!
tries=0
until grep -q listening "$work/out"; do
  tries=$((tries + 1))
  if ! kill -0 "$server" 2>/dev/null || [ "$tries" -gt 600 ]; then
    echo "beast_http_test.sh: the server did not start: $(cat "$work/out" "$work/err")" >&2
    exit 1
  fi
  sleep 0.05
done
answer=$(curl -sS --max-time 20 "http://127.0.0.1:$port/")
wait "$server"
server=""
if [ "$answer" != "ok" ]; then
  echo "beast_http_test.sh: the server answered \"$answer\"" >&2
  exit 1
fi
echo "beast_http_test.sh: Beast under Wine answered curl on 127.0.0.1:$port"
