#!/bin/bash
# The demo's hand on the two card readers, run by scripts/demo.sh beside its
# private pcscd (tests/with_pcscd.sh): puts the virtual eID card in the first
# reader, then follows one line at a time read from the control pipe, each a
# word and a reader (0, the first, or 1, the second):
#
#   in N       puts the eID card in reader N (in place of the card there, if any)
#   not-eid N  puts in a card that is not an eID (in place of the card there)
#   out N      pulls the card out of reader N
#
#   scripts/demo_card.sh VIRTUAL_EID CONTROL_PIPE READY_FILE
#
# The eID card carries the holder's photo of tests/fixtures. READY_FILE
# exists once pcscd has seen the first card in the first reader.
# Ends with status 1 when a card program stops by itself (pcscd gone).
set -u
virtual_eid=$1 control=$2 ready=$3
photo="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/holder_photo.jpg"
card_pid=("" "")

take_out() {
  local reader=$1
  if [ -n "${card_pid[$reader]}" ]; then
    kill "${card_pid[$reader]}" 2>/dev/null
    wait "${card_pid[$reader]}" 2>/dev/null
    card_pid[reader]=""
  fi
}

put_in() {
  local reader=$1
  shift
  take_out "$reader"
  "$virtual_eid" --reader "$reader" "$@" &
  card_pid[reader]=$!
}

trap 'take_out 0; take_out 1; exit 0' TERM INT
# Open for reading and writing: the pipe never reports its end.
exec 3<>"$control"
put_in 0 --ready "$ready" --file "3F00DF014035=$photo"
while :; do
  for reader in 0 1; do
    if [ -n "${card_pid[$reader]}" ] && ! kill -0 "${card_pid[$reader]}" 2>/dev/null; then
      echo "demo: the virtual card in reader $reader stopped by itself" >&2
      exit 1
    fi
  done
  if read -r -t 1 -u 3 word reader; then
    case $reader in 0 | 1) ;; *) continue ;; esac
    case $word in
    out) take_out "$reader" ;;
    in) put_in "$reader" --file "3F00DF014035=$photo" ;;
    not-eid) put_in "$reader" --not-eid ;;
    esac
  fi
done
