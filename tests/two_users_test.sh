#!/usr/bin/env bash
# Two users of one computer, each with the service of its own, on the ports
# the service takes by itself (8788 to 8797, without ORDIVEX_PORT): the
# first user's service takes 8788, the second's 8789, and each answers its
# own user's programs alone, over plain HTTP and TLS. A client that tries
# the range in order, as a page does, finds its own user's service, and so
# does the pages' client library (clients/js, in Node, when it is there). The
# second user's port stays its own across restarts (the port file), and
# `doctor` names both. The other user is uid 65534 (setpriv), the clients
# curl. It runs in a network namespace of its own, so that the range's
# ports are the test's alone.
#
#   tests/two_users_test.sh ORDIVEX_BINARY
set -euo pipefail

BIN=$1
if [ -z "${TWO_USERS_INSIDE:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "needs root (network namespace, setpriv)"; exit 77; }
  for tool in unshare ip setpriv curl; do
    command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
  done
  TWO_USERS_INSIDE=1 exec unshare --net --kill-child -- "$0" "$@"
fi
ip link set lo up

WORK=$(mktemp -d)
chmod 755 "$WORK"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$WORK"/*.log; do echo "--- $f"; cat "$f"; done
  exit 1
}

mkdir -p "$WORK/other" "$WORK/me"
# The other user runs copies: the build and source folders may sit where only
# root can reach them (a clone in a mktemp folder is 0700).
cp "$BIN" "$WORK/ordivex"
chmod 755 "$WORK/ordivex"
BIN=$WORK/ordivex
chown 65534:65534 "$WORK/other"
as_other() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }

# start WHO LOG: starts that user's service with its own home; its pid in PID.
start() {
  local who=$1 log=$2 home=$WORK/$1
  if [ "$who" = other ]; then
    # setpriv and env run the service in their own place: $! is its pid.
    setpriv --reuid=65534 --regid=65534 --clear-groups -- \
      env -i HOME="$home" PATH=/usr/bin:/bin "$BIN" 2>"$log" &
  else
    env -i HOME="$home" PATH=/usr/bin:/bin "$BIN" 2>"$log" &
  fi
  PID=$!
  PIDS+=("$PID")
}
# listening LOG PORT: waits until the service's log says it listens on PORT.
listening() {
  for _ in $(seq 200); do
    grep -q "écoute sur http://127.0.0.1:$2 " "$1" && grep -q "appairage par dialogue" "$1" && return 0
    sleep 0.05
  done
  fail "$1 does not say it listens on $2"
}
stop() { kill "$1"; wait "$1" 2>/dev/null || true; }

# health AS SCHEME PORT: what GET /health gives: the body and the status,
# or "closed" when the connection is closed without a reply.
health() {
  local as=$1 scheme=$2 port=$3 out
  local cmd=(curl -sk -m 5 -w '|%{http_code}' "$scheme://127.0.0.1:$port/health")
  if [ "$as" = other ]; then out=$(as_other "${cmd[@]}" || true); else out=$("${cmd[@]}" || true); fi
  case $out in *'|200') echo "${out%|200}" ;; *) echo closed ;; esac
}
BODY='{"status":"ok","tokenRequired":true,"version":"0.1.0"}'

# find AS: the first port of the range whose GET /health answers as the
# service does, as a page tries them (https, then http).
find_port() {
  local p
  for p in $(seq 8788 8797); do
    for scheme in https http; do
      [ "$(health "$1" "$scheme" "$p")" = "$BODY" ] && { echo "$p"; return; }
    done
  done
  echo none
}

start other "$WORK/other.log"
OTHER=$PID
listening "$WORK/other.log" 8788
start me "$WORK/me.log"
ME=$PID
listening "$WORK/me.log" 8789
grep -q "\[ordivex\] port 8789 pour cet utilisateur (ports 8788 à 8797) : 8788 (uid 65534) tenu(s) par d'autres utilisateurs" "$WORK/me.log" ||
  fail "the second service does not say why it took 8789"
if grep -q "\[ordivex\] port " "$WORK/other.log"; then fail "the first service reports a port of the range"; fi
[ "$(cat "$WORK/me/.config/zentavolta-ordivex/port")" = 8789 ] || fail "8789 not remembered"
[ ! -e "$WORK/other/.config/zentavolta-ordivex/port" ] || fail "8788, the first, remembered"

for scheme in http https; do
  [ "$(health me "$scheme" 8789)" = "$BODY" ] || fail "$scheme: this user's service does not answer it"
  [ "$(health other "$scheme" 8788)" = "$BODY" ] || fail "$scheme: the other's does not answer it"
  [ "$(health me "$scheme" 8788)" = closed ] || fail "$scheme: the other user's service answered this user"
  [ "$(health other "$scheme" 8789)" = closed ] || fail "$scheme: this user's service answered the other"
done
[ "$(find_port me)" = 8789 ] || fail "this user's client found $(find_port me)"
[ "$(find_port other)" = 8788 ] || fail "the other user's client found $(find_port other)"
# The client library that pages import, in Node (whose fetch, like a browser
# without the services' certificates, trusts neither): it settles on its
# own user's service.
LIBRARY=$(cd "$(dirname "$0")/.." && pwd)/clients/js/ordivex.js
if command -v node >/dev/null && [ -f "$LIBRARY" ]; then
  cp "$LIBRARY" "$WORK/ordivex.js"
  chmod 644 "$WORK/ordivex.js"
  LIBRARY=$WORK/ordivex.js
  finds='import { Ordivex } from "'$LIBRARY'"; const o = new Ordivex(); await o.find(); console.log(o.base);'
  mine=$(env -i PATH=/usr/bin:/bin node --input-type=module -e "$finds" 2>&1 || true)
  theirs=$(as_other env -i PATH=/usr/bin:/bin node --input-type=module -e "$finds" 2>&1 || true)
  [ "$mine" = http://127.0.0.1:8789 ] || fail "the library found for this user: $mine"
  [ "$theirs" = http://127.0.0.1:8788 ] || fail "the library found for the other user: $theirs"
  echo "the client library finds $mine for this user, $theirs for the other"
fi
grep -q "connexion refusée : elle vient d'un autre utilisateur de cet ordinateur (uid 65534)" "$WORK/me.log" ||
  fail "no refusal line naming uid 65534"
grep -q "connexion refusée : elle vient d'un autre utilisateur de cet ordinateur (uid 0)" "$WORK/other.log" ||
  fail "no refusal line naming uid 0"

DOCTOR=$(env -i HOME="$WORK/me" PATH=/usr/bin:/bin "$BIN" doctor || true)
grep -qF "[ok] le service répond sur http://127.0.0.1:8789 (v0.1.0)" <<<"$DOCTOR" || fail "doctor: $DOCTOR"
grep -qF "[ok] 8789 est le port de cet utilisateur ; autres utilisateurs : 8788 : uid 65534 (nobody)" <<<"$DOCTOR" ||
  fail "doctor: $DOCTOR"

# The other user's service goes; this user's comes back on its own port,
# though 8788 is free now.
stop "$OTHER"
stop "$ME"
start me "$WORK/me2.log"
ME=$PID
listening "$WORK/me2.log" 8789
if grep -q "\[ordivex\] port " "$WORK/me2.log"; then fail "a port line with no other user about"; fi
DOCTOR=$(env -i HOME="$WORK/me" PATH=/usr/bin:/bin "$BIN" doctor || true)
grep -qF "[ok] 8789 est le port de cet utilisateur ; aucun n'est tenu par un autre utilisateur" <<<"$DOCTOR" ||
  fail "doctor: $DOCTOR"
# Meanwhile the other user's service comes back: 8788 is free for it.
start other "$WORK/other2.log"
listening "$WORK/other2.log" 8788
stop "$ME"

# ORDIVEX_PORT gives the one port, as ever: no range, nothing remembered.
env -i HOME="$WORK/me" PATH=/usr/bin:/bin ORDIVEX_PORT=8788 "$BIN" 2>"$WORK/fixed.log" &
FIXED=$!
PIDS+=("$FIXED")
for _ in $(seq 100); do kill -0 "$FIXED" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$FIXED" 2>/dev/null; then fail "ORDIVEX_PORT=8788 held by another user, yet the service runs"; fi
grep -q " listen tcp 127.0.0.1:8788: bind: address already in use$" "$WORK/fixed.log" ||
  fail "no fatal line for the port taken"
[ "$(cat "$WORK/me/.config/zentavolta-ordivex/port")" = 8789 ] || fail "ORDIVEX_PORT changed the remembered port"
echo "two users: ok"
