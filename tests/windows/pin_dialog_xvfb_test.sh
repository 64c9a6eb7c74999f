#!/bin/sh
# The service's PIN dialog (pin_dialog-windows.cc, shown by PROBE:
# pin_dialog_probe.exe) under Wine on a virtual display, answered by keys as
# the holder would: digits then Return choose the default button
# ("Annuler": nothing handed over), digits then Tab and space choose "OK"
# (the digits handed over as typed), Escape cancels, and a caller that gives
# up closes the dialog ("gone"). A screenshot of the dialog goes to
# OUT/pin_dialog_windows.png.
#
# WINEPREFIX must be this check's own (see taskdialog_xvfb_test.sh).
#
#   tests/windows/pin_dialog_xvfb_test.sh PROBE.exe WINEPREFIX OUT
#
# Exits 77 (skipped) without the Windows build, Wine, Xvfb, xdotool or
# ImageMagick's import.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
probe=$1 prefix=$2 out=$3
if [ ! -f "$probe" ]; then
  echo "pin_dialog_xvfb_test.sh: $probe not built (needs MinGW-w64): skipped" >&2
  exit 77
fi
name=pin_dialog_xvfb_test.sh
tools="wine Xvfb xdotool import"
# shellcheck source=tests/windows/wine_display.sh
. "$here/wine_display.sh"

# Shows the dialog, sends the keys to it (none: only waits), and checks how
# it ended.
answer() {
  keys=$1 expected=$2 shot=$3
  shift 3
  "$here/wine_run.sh" --prefix "$prefix" "$probe" "$@" >"$work/out" 2>"$work/err" &
  dialog=$!
  pids="$pids $dialog"
  window=""
  tries=0
  while [ -z "$window" ]; do
    tries=$((tries + 1))
    if ! kill -0 "$dialog" 2>/dev/null || [ "$tries" -gt 600 ]; then
      echo "pin_dialog_xvfb_test.sh: no dialog: $(cat "$work/out" "$work/err")" >&2
      exit 1
    fi
    sleep 0.1
    window=$(xdotool search --onlyvisible --name '^ZentaVolta' 2>/dev/null | head -n 1 || true)
  done
  sleep 0.5
  [ -n "$shot" ] && import -window root "$shot"
  if [ -n "$keys" ]; then
    # shellcheck disable=SC2086
    xdotool windowactivate --sync "$window" key --delay 100 $keys 2>/dev/null ||
      xdotool windowfocus --sync "$window" key --delay 100 $keys
  fi
  wait "$dialog"
  ended=$(tr -d '\r' <"$work/out")
  if [ "$ended" != "$expected" ]; then
    echo "pin_dialog_xvfb_test.sh: \"$keys\" ended as \"$ended\", not \"$expected\"" >&2
    exit 1
  fi
  echo "pin_dialog_xvfb_test.sh: \"$keys\" ended as $ended"
}

answer "1 2 3 4 Return" cancelled "$out/pin_dialog_windows.png"
answer "5 6 7 8 9 Tab space" "typed 56789" ""
answer "1 2 3 4 Escape" cancelled ""
answer "" gone "" --give-up-after 3
