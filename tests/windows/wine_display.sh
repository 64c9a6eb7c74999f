# shellcheck shell=sh
# Sourced by the Windows checks that show windows: a Wine prefix of the
# check's own on a virtual display of its own.
#
#   name=<the check> prefix=<its Wine prefix> tools="<program>..."
#   . wine_display.sh
#
# Exits 77 (skipped) when one of the tools (Wine, Xvfb and the others
# the check needs) is missing. Then makes a work folder ($work), stops the
# prefix's Wine server (Wine's desktop shows on the display of the run that
# started the server), starts Xvfb and exports its DISPLAY. On exit, the
# processes listed in $pids and Xvfb are killed, the server is stopped again
# and the work folder removed.
# shellcheck disable=SC2154  # set by the check that sources this file
for tool in $tools; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$name: $tool not installed: skipped" >&2
    exit 77
  fi
done

work=$(mktemp -d)
pids=""
stop_wine() {
  if [ -d "$prefix" ]; then
    WINEPREFIX=$(cd "$prefix" && pwd) wineserver -k >/dev/null 2>&1 || true
  fi
}
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  stop_wine
  rm -rf "$work"
}
trap cleanup EXIT
stop_wine

# -noreset: a server that resets once its last client has gone refuses the
# clients that connect meanwhile ("cannot open display").
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
pids="$pids $!"
tries=0
until [ -s "$work/display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ]; then
    echo "$name: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(cat "$work/display")"
export DISPLAY
