#!/bin/sh
# A comctl32 version 6 task dialog from a MinGW program shows under Wine on
# a virtual display and takes keys: Return chooses the default button
# ("Refuser"), Tab then space the other one ("Autoriser"). A screenshot of
# the first dialog goes to OUT/taskdialog.png.
#
# WINEPREFIX must be this check's own: Wine's desktop shows on the display
# of the run that started the prefix's server, so the server is stopped
# before and after, and a server started elsewhere without a display would
# close the dialog at once.
#
#   tests/windows/taskdialog_xvfb_test.sh PROBE.exe WINEPREFIX OUT
#
# Exits 77 (skipped) without the Windows build, Wine, Xvfb, xdotool or
# ImageMagick's import.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
probe=$1 prefix=$2 out=$3
if [ ! -f "$probe" ]; then
  echo "taskdialog_xvfb_test.sh: $probe not built (needs MinGW-w64): skipped" >&2
  exit 77
fi
name=taskdialog_xvfb_test.sh
tools="wine Xvfb xdotool import"
# shellcheck source=tests/windows/wine_display.sh
. "$here/wine_display.sh"

# Shows the dialog, sends the keys to it, and checks the button chosen.
answer() {
  keys=$1 expected=$2 shot=$3
  "$here/wine_run.sh" --prefix "$prefix" "$probe" --close-after 60 >"$work/out" 2>"$work/err" &
  dialog=$!
  pids="$pids $dialog"
  window=""
  tries=0
  while [ -z "$window" ]; do
    tries=$((tries + 1))
    if ! kill -0 "$dialog" 2>/dev/null || [ "$tries" -gt 600 ]; then
      echo "taskdialog_xvfb_test.sh: no dialog: $(cat "$work/out" "$work/err")" >&2
      exit 1
    fi
    sleep 0.1
    window=$(xdotool search --onlyvisible --name '^Ordivex probe$' 2>/dev/null | head -n 1 || true)
  done
  sleep 0.5
  [ -n "$shot" ] && import -window root "$shot"
  # shellcheck disable=SC2086
  xdotool windowactivate --sync "$window" key --delay 100 $keys 2>/dev/null ||
    xdotool windowfocus --sync "$window" key --delay 100 $keys
  wait "$dialog"
  chosen=$(tr -d '\r' <"$work/out")
  if [ "$chosen" != "$expected" ]; then
    echo "taskdialog_xvfb_test.sh: $keys chose \"$chosen\", not \"$expected\"" >&2
    exit 1
  fi
  echo "taskdialog_xvfb_test.sh: $keys chose $chosen"
}

answer Return Refuser "$out/taskdialog.png"
answer "Tab space" Autoriser ""
