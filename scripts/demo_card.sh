#!/bin/bash
# The demo's card reader hand, run by scripts/demo.sh beside its private
# pcscd (tests/with_pcscd.sh): puts the virtual eID card in the first reader,
# then follows one word a line read from the control pipe:
#
#   out      pulls the card out of the reader
#   in       puts the eID card in (in place of the card there, if any)
#   not-eid  puts in a card that is not an eID (in place of the card there)
#
#   scripts/demo_card.sh VIRTUAL_EID CONTROL_PIPE READY_FILE
#
# The eID card carries the holder's photo of tests/fixtures. READY_FILE
# exists while a card is in the reader and pcscd has seen it.
# Ends with status 1 when the card program stops by itself (pcscd gone).
set -u
virtual_eid=$1 control=$2 ready=$3
photo="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/holder_photo.jpg"
card_pid=""

take_out() {
  if [ -n "$card_pid" ]; then
    kill "$card_pid" 2>/dev/null
    wait "$card_pid" 2>/dev/null
    card_pid=""
  fi
  rm -f "$ready"
}

put_in() {
  take_out
  "$virtual_eid" --reader 0 --ready "$ready" "$@" &
  card_pid=$!
}

trap 'take_out; exit 0' TERM INT
# Open for reading and writing: the pipe never reports its end.
exec 3<>"$control"
put_in --file "3F00DF014035=$photo"
while :; do
  if [ -n "$card_pid" ] && ! kill -0 "$card_pid" 2>/dev/null; then
    echo "demo: the virtual card stopped by itself" >&2
    exit 1
  fi
  if read -r -t 1 -u 3 word; then
    case $word in
    out) take_out ;;
    in) put_in --file "3F00DF014035=$photo" ;;
    not-eid) put_in --not-eid ;;
    esac
  fi
done
