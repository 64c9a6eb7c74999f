#!/bin/sh
# Shows ordivex at work on a computer without a card reader:
#
# - a smart-card service (pcscd) of its own with the vsmartcard virtual
#   readers (two of them), the first holding a virtual eID card of a
#   fictional holder (testing/virtual_eid); pcscd, the readers and the cards
#   live in private mount, network and PID namespaces, and only pcscd's
#   socket is shared, through a temporary folder (PCSCLITE_CSOCK_NAME);
# - ordivex on http://127.0.0.1:$ORDIVEX_PORT (8788 unless set), allowing
#   the page's origin, with a token of its own in a temporary folder;
# - the example page (a copy of examples/web that calls that port) on
#   http://localhost:$DEMO_PORT (3000 unless set).
#
# While it runs, single keys move the cards (scripts/demo_card.sh does it
# inside the namespaces), each saying what the page then shows and how long
# it takes: i, n and r put the eID card, a card that is not an eID, or
# nothing in the first reader; e and o the eID card or nothing in the
# second; q quits. Ctrl-C stops everything it started too. Needs root for
# the namespaces (it asks sudo itself and keeps the desktop's display
# variables, so that the approval dialog reaches the desktop); ordivex and
# the page server then run as the user who called sudo.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR,DBUS_SESSION_BUS_ADDRESS,DEMO_PORT,ORDIVEX_PORT \
    "$0" "$@"
fi

scripts/deps.sh ca-certificates cmake ninja-build g++ pkg-config libboost1.81-dev \
  libpcsclite-dev libssl-dev pcscd vsmartcard-vpcd iproute2 util-linux python3 zenity
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORDIVEX_TESTS=OFF >/dev/null
ninja -C build-release ordivex virtual_eid >/dev/null

service_port=${ORDIVEX_PORT:-8788}
page_port=${DEMO_PORT:-3000}
page=http://localhost:$page_port

for setting in "ORDIVEX_PORT $service_port" "DEMO_PORT $page_port"; do
  name=${setting% *} port=${setting#* }
  case $port in
  "" | 0* | *[!0-9]*) port_ok=false ;;
  *) port_ok=$([ "${#port}" -le 5 ] && [ "$port" -le 65535 ] && echo true || echo false) ;;
  esac
  if [ "$port_ok" != true ]; then
    echo "demo: $name=$port is no port (1 to 65535)" >&2
    exit 1
  fi
  if [ -n "$(ss -Hltn "sport = :$port")" ]; then
    echo "demo: port $port is already in use on this computer; stop what listens there," \
      "or choose another with $name=<port>" >&2
    exit 1
  fi
done
if [ "$service_port" = "$page_port" ]; then
  echo "demo: ORDIVEX_PORT and DEMO_PORT must differ" >&2
  exit 1
fi

# ordivex and the page server run as the user who called sudo, if any.
as_user=""
if [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ]; then
  as_user="setpriv --reuid=$SUDO_UID --regid=${SUDO_GID:?} --init-groups --"
  HOME=$(getent passwd "$SUDO_UID" | cut -d: -f6)
  export HOME
fi

tmp=$(mktemp -d /tmp/ordivex-demo.XXXXXX)
mkdir "$tmp/pcscd" "$tmp/config" "$tmp/page"
chmod 0755 "$tmp" "$tmp/pcscd" "$tmp/page"
# The example page (its library copied, not linked), looking for the service
# on its port alone.
cp examples/web/* "$tmp/page/"
sed -i "s/^const ordivex = new Ordivex();\$/const ordivex = new Ordivex({ ports: [$service_port] });/" \
  "$tmp/page/app.js"
if ! grep -q "^const ordivex = new Ordivex({ ports: \[$service_port\] });\$" "$tmp/page/app.js"; then
  echo "demo: examples/web/app.js has no line 'const ordivex = new Ordivex();' to set the port in" >&2
  exit 1
fi
[ -n "$as_user" ] && chown "$SUDO_UID:$SUDO_GID" "$tmp/config"
# Lines for the cards' hand: "in", "not-eid" or "out" and a reader, 0 or 1.
# Held open here for reading and writing, so that a write never waits.
mkfifo "$tmp/card-control"
exec 4<>"$tmp/card-control"

card_pid="" service_pid="" page_pid="" tty_settings=""
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$tty_settings" ]; then stty "$tty_settings" 2>/dev/null || true; fi
  for pid in $page_pid $service_pid; do
    kill "$pid" 2>/dev/null || true
  done
  # unshare holds off SIGTERM while its child runs; its death takes the
  # namespaces, and pcscd, the reader and the card in them, along.
  if [ -n "$card_pid" ]; then kill -KILL "$card_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$tmp"
  echo "demo: stopped"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Each part runs in a session of its own, out of reach of the terminal's
# Ctrl-C: this script stops them itself, in order.

# pcscd with the virtual readers, and the eID card in the first, moved on
# the lines of the control pipe.
ORDIVEX_PCSCD_DIR="$tmp/pcscd" setsid tests/with_pcscd.sh \
  scripts/demo_card.sh build-release/testing/virtual_eid "$tmp/card-control" "$tmp/card-in" &
card_pid=$!

# ordivex, with the page's origin allowed and pcscd's socket from the folder.
# ($as_user is a command prefix, split into words on purpose.)
# shellcheck disable=SC2086
env -u ORDIVEX_ALLOW_NO_TOKEN ORDIVEX_PORT=$service_port ORDIVEX_ALLOWED_ORIGINS=$page \
  XDG_CONFIG_HOME="$tmp/config" PCSCLITE_CSOCK_NAME="$tmp/pcscd/pcscd.comm" \
  setsid $as_user build-release/ordivex &
service_pid=$!

# The example page, quietly, with Debian's Python.
# shellcheck disable=SC2086
setsid $as_user /usr/bin/python3 -m http.server "$page_port" --bind 127.0.0.1 --directory "$tmp/page" \
  >/dev/null 2>&1 &
page_pid=$!

tries=0
until [ -f "$tmp/card-in" ] && [ -n "$(ss -Hltn "sport = :$service_port")" ] &&
  [ -n "$(ss -Hltn "sport = :$page_port")" ]; do
  tries=$((tries + 1))
  for part in "card:$card_pid" "ordivex:$service_pid" "page server:$page_pid"; do
    if ! kill -0 "${part##*:}" 2>/dev/null; then
      echo "demo: the ${part%:*} did not start (see above)" >&2
      exit 1
    fi
  done
  if [ "$tries" -gt 300 ]; then
    echo "demo: not ready after 30 s" >&2
    exit 1
  fi
  sleep 0.1
done

cat <<EOF

  ordivex demo is running.

  Open  $page  in a browser on this computer.
  1. "Appairer cette page" (or straight "Lire la carte", which pairs first):
     approve in the ordivex window ("Autoriser").
  2. "Lire la carte": the virtual card of a fictional holder,
     Élise Anaïs Lemaître, born in Liège, is read and shown with her photo,
     in under a second.
  Once paired, the page follows the readers: pull the card out and the
  holder goes from the screen at once; put it back and it is read at once.

  Service:  http://127.0.0.1:$service_port (allowed origin: $page)
  Readers:  "Virtual PCD 00 00" (the first, with the eID card) and
            "Virtual PCD 00 01" (the second, empty) of a private pcscd
  Ports:    ORDIVEX_PORT=<port> and DEMO_PORT=<port> choose others.

  Keys, first reader:
         i  put the eID card in: read in under a second
         n  put in a card that is not an eID: a read answers
            "lecture de la carte impossible" after 9 s, the time the
            service gives an eID to turn up in the other reader
         r  pull the card out: the page clears the holder at once
  Keys, second reader:
         e  put the eID card in: read in under a second, also beside a card
            that is not an eID in the first
         o  pull the card out
         q  quit; Ctrl-C stops everything too

EOF

# One key at a time, not echoed, without Enter: the terminal gives back what
# was typed, or nothing after a second. Without a terminal, no keys.
if [ -t 0 ]; then
  tty_settings=$(stty -g)
  stty -icanon -echo min 0 time 10
fi
while kill -0 "$card_pid" 2>/dev/null && kill -0 "$service_pid" 2>/dev/null &&
  kill -0 "$page_pid" 2>/dev/null; do
  if [ -z "$tty_settings" ]; then
    sleep 1
    continue
  fi
  case $(dd bs=1 count=1 2>/dev/null) in
  i | I)
    echo "in 0" >&4
    echo "demo: eID card put in the first reader; the page reads it in under a second"
    ;;
  n | N)
    echo "not-eid 0" >&4
    echo "demo: a card that is not an eID put in the first reader; a read answers" \
      "\"lecture de la carte impossible\" after 9 s (the service waits for an eID in the" \
      "other reader), at once when the card goes in during a read"
    ;;
  r | R)
    echo "out 0" >&4
    echo "demo: card pulled out of the first reader; the page clears the holder at once"
    ;;
  e | E)
    echo "in 1" >&4
    echo "demo: eID card put in the second reader; the page reads it in under a second"
    ;;
  o | O)
    echo "out 1" >&4
    echo "demo: card pulled out of the second reader"
    ;;
  q | Q) exit 0 ;;
  esac
done
echo "demo: a part stopped by itself (see above)" >&2
exit 1
