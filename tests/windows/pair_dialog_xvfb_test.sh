#!/bin/sh
# The approval dialog of ordivex.exe under Wine on a virtual display, driven
# as a person would: POST /pair shows it; Return (the default button,
# "Refuser") refuses, a click on "Autoriser" approves and hands out the
# token of the token file, and a page that goes away closes its dialog; the
# log lines reach the log file too; all this with a French user interface
# language. Then the same with a Dutch one: the dialog's title, message and buttons in Dutch, as
# PROBE (window_texts_probe.exe) reads them off its windows, and the log in
# French. Screenshots of the dialog go to OUT/pair_dialog_windows.png,
# OUT/pair_dialog_windows_click.png and OUT/pair_dialog_windows_nl.png.
#
# WINEPREFIX must be this check's own (shared only with the other dialog
# check, never at the same time): Wine's desktop shows on the display of the
# run that started the prefix's server, so the server is stopped before and
# after.
#
#   tests/windows/pair_dialog_xvfb_test.sh ORDIVEX.exe WINEPREFIX OUT PROBE
#
# Exits 77 (skipped) without the Windows build, Wine, Xvfb, xdotool,
# ImageMagick's import or localedef.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exe=$1 prefix=$2 out=$3 probe=$4
if [ ! -f "$exe" ]; then
  echo "pair_dialog_xvfb_test.sh: $exe not built (needs MinGW-w64): skipped" >&2
  exit 77
fi
name=pair_dialog_xvfb_test.sh
tools="wine Xvfb xdotool import curl python3 localedef"
# shellcheck source=tests/windows/wine_display.sh
. "$here/wine_display.sh"
fail() {
  echo "pair_dialog_xvfb_test.sh: $*" >&2
  [ -s "$work/service.log" ] && sed 's/^/service.log: /' "$work/service.log" >&2
  exit 1
}

# The log file of this run alone.
log_file="$prefix/drive_c/users/$(id -un)/AppData/Local/zentavolta-ordivex/ordivex.log"
rm -f "$log_file"
# Starts the service on a free port, with the environment given as
# arguments (for env), and waits until it answers.
start_service() {
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  env "$@" ORDIVEX_PORT="$port" "$here/wine_run.sh" --prefix "$prefix" "$exe" \
    >"$work/service.log" 2>&1 &
  service=$!
  pids="$pids $service"
  tries=0
  until curl -sf -o /dev/null "http://127.0.0.1:$port/health"; do
    tries=$((tries + 1))
    kill -0 "$service" 2>/dev/null || fail "the service ended early"
    [ "$tries" -le 300 ] || fail "the service did not come up"
    sleep 0.1
  done
}
# Wine takes the user's interface language, which picks the dialog's texts,
# from the C library's locale for LC_MESSAGES; without one, English. So the
# locales this check needs are made for this run (LOCPATH), whatever the
# machine has installed: a French desk first, a Dutch one at the end.
mkdir -p "$work/locale"
for locale in fr_BE nl_BE; do
  localedef -i "$locale" -f UTF-8 "$work/locale/$locale.UTF-8" 2>"$work/localedef.log" ||
    [ -f "$work/locale/$locale.UTF-8/LC_MESSAGES/SYS_LC_MESSAGES" ] ||
    fail "localedef $locale.UTF-8: $(cat "$work/localedef.log")"
done
start_service LOCPATH="$work/locale" LC_ALL=fr_BE.UTF-8

origin="http://localhost:3000"
# POST /pair in the background; its reply goes to $work/reply.
pair() {
  curl -s -X POST -H "Origin: $origin" -o "$work/reply" -w '%{http_code}\n' \
    "http://127.0.0.1:$port/pair" >"$work/status" &
  asker=$!
}
# Waits for the dialog's window, whose title must be $2 (the French one by
# default), then a screenshot of the screen.
dialog() {
  want=${2:-ZentaVolta — lecteur de cartes}
  window=""
  tries=0
  while [ -z "$window" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 300 ] || fail "no dialog"
    sleep 0.1
    window=$(xdotool search --onlyvisible --name '^ZentaVolta' 2>/dev/null | head -n 1 || true)
  done
  title=$(xdotool getwindowname "$window")
  [ "$title" = "$want" ] || fail "dialog title \"$title\", not \"$want\""
  sleep 0.5
  import -window root "$1"
}
# The reply that the request got: status, then body.
expect_reply() {
  wait "$asker" || true
  got="$(cat "$work/status") $(cat "$work/reply")"
  [ "$got" = "$1" ] || fail "$2: reply \"$got\", not \"$1\""
  echo "pair_dialog_xvfb_test.sh: $2: $1"
}

pair
dialog "$out/pair_dialog_windows.png"
xdotool windowactivate --sync "$window" key --delay 100 Return 2>/dev/null ||
  xdotool windowfocus --sync "$window" key --delay 100 Return
expect_reply '403 {"error":"autorisation refusée"}' "Return"

pair
dialog "$out/pair_dialog_windows_click.png"
# "Autoriser" is the last button, at the right end of the dialog's button
# row: its middle is 47 pixels left of the dialog's right edge and 17 above
# its bottom edge.
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "pair_dialog_xvfb_test.sh: dialog at $X,$Y, $WIDTH x $HEIGHT"
# shellcheck disable=SC2154
xdotool mousemove --sync $((X + WIDTH - 47)) $((Y + HEIGHT - 17)) click 1
token=$(tr -d '\r\n' <"$prefix/drive_c/users/$(id -un)/AppData/Roaming/zentavolta-ordivex/token")
expect_reply "200 {\"token\":\"$token\"}" "a click on Autoriser"

# The asker goes away: its dialog closes by itself.
pair
dialog "$work/shot.png"
kill "$asker"
tries=0
while xdotool search --onlyvisible --name 'lecteur de cartes$' >/dev/null 2>&1; do
  tries=$((tries + 1))
  [ "$tries" -le 50 ] || fail "the dialog stayed open after its page went away"
  sleep 0.1
done
echo "pair_dialog_xvfb_test.sh: the page went away: its dialog closed"

for line in "demande d'appairage de $origin — dialogue affiché" \
  "appairage refusé (ou expiré) pour $origin" "appairage accordé à $origin" \
  "appairage abandonné par $origin (page fermée)"; do
  tries=0
  until grep -qF "[ordivex] $line" "$work/service.log"; do
    tries=$((tries + 1))
    [ "$tries" -le 30 ] || fail "no log line \"$line\""
    sleep 0.1
  done
  # The log's copy in %LOCALAPPDATA%, which a background program's user reads.
  grep -qF "[ordivex] $line" "$log_file" || fail "no line \"$line\" in $log_file"
done

# A Dutch desk.
kill "$service" 2>/dev/null || true
wait "$service" 2>/dev/null || true
start_service LOCPATH="$work/locale" LC_ALL=nl_BE.UTF-8

pair
dialog "$out/pair_dialog_windows_nl.png" "ZentaVolta — kaartlezer"
"$here/wine_run.sh" --prefix "$prefix" "$probe" ZentaVolta >"$work/texts" 2>&1 ||
  fail "window_texts_probe: $(cat "$work/texts")"
sed 's/^/pair_dialog_xvfb_test.sh: Dutch dialog: /' "$work/texts"
tr -d '\r' <"$work/texts" >"$work/texts.lf"
for want in "window: ZentaVolta — kaartlezer" "Weigeren" "Toestaan" \
  "$origin wil de identiteitskaart in uw kaartlezer lezen." \
  "Sta dit alleen toe als u er net zelf om gevraagd hebt in ZentaVolta."; do
  grep -qF -- "$want" "$work/texts.lf" || fail "the Dutch dialog lacks \"$want\""
done
# Above the other programs' windows, whichever has the keyboard.
grep -qx "topmost: yes" "$work/texts.lf" || fail "the dialog is not topmost"
# The buttons in the same order: the refusing one first.
buttons=$(grep -E ': (Weigeren|Toestaan)$' "$work/texts.lf" | sed 's/.*: //' | tr '\n' ' ')
[ "$buttons" = "Weigeren Toestaan " ] || fail "Dutch buttons \"$buttons\""
xdotool windowactivate --sync "$window" key --delay 100 Return 2>/dev/null ||
  xdotool windowfocus --sync "$window" key --delay 100 Return
expect_reply '403 {"error":"autorisation refusée"}' "Return (Dutch)"

pair
dialog "$work/shot.png" "ZentaVolta — kaartlezer"
eval "$(xdotool getwindowgeometry --shell "$window")"
# shellcheck disable=SC2154
xdotool mousemove --sync $((X + WIDTH - 47)) $((Y + HEIGHT - 17)) click 1
expect_reply "200 {\"token\":\"$token\"}" "a click on Toestaan"
for line in "appairage refusé (ou expiré) pour $origin" "appairage accordé à $origin"; do
  tries=0
  until grep -qF "[ordivex] $line" "$work/service.log"; do
    tries=$((tries + 1))
    [ "$tries" -le 30 ] || fail "no French log line \"$line\" at a Dutch desk"
    sleep 0.1
  done
done
