#!/bin/sh
# The NSIS installer under Wine, silent (/S), in a Wine prefix where no
# other test runs at the time (the installer ends every ordivex.exe of the
# user, which would end the other tests' services):
#
#   tests/windows/installer_test.sh <ordivex-setup.exe> <wine prefix>
#
# Checks that it installs ordivex.exe, the README and the uninstaller in
# the folder chosen at the first install (also by an upgrade), writes the Run entry for that program and
# the entry among the installed programs, and starts the service (GET /health
# answers); then that the uninstaller ends the service and removes the
# files, the Run entry and its own entry. Exits 77 (skipped) without Wine or
# the installer.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
setup=$1
prefix=$2
if [ ! -f "$setup" ]; then
  echo "installer_test.sh: $setup is not built (needs MinGW-w64 and nsis): skipped" >&2
  exit 77
fi
run() { "$here/wine_run.sh" --prefix "$prefix" "$@"; }
work=$(mktemp -d)
# The service must not outlive the test, whatever its end.
trap 'run taskkill /F /IM ordivex.exe >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
fail() {
  echo "installer_test.sh: $*" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && sed "s|^|$(basename "$log"): |" "$log" >&2
  done
  exit 1
}
# Waits up to 30 s for a condition (a command).
await() {
  tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -le 150 ] || return 1
    sleep 0.2
  done
}

run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ordivex'
reg_value() {
  run reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z]* *//p"
}
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
health() { curl -sf -o /dev/null "http://127.0.0.1:$port/health"; }
down() { ! health; }

# From an earlier run that failed half-way.
run reg delete "$run_key" /v ordivex /f >/dev/null 2>&1 || true
run taskkill /F /IM ordivex.exe >/dev/null 2>&1 || true

# The service that the installer starts inherits its environment: it takes
# a free port rather than 8788.
# Its output (and the service's log) goes to a file: the service must not
# hold the test's output open.
# First into a folder of the person's choice (/D=, as the directory page
# sets it), then an upgrade without one: it goes to the same folder, not to
# a second copy in the default one.
local_app_data=$(run cmd /c echo %LOCALAPPDATA% | tr -d '\r')
default_dir=$(run winepath -u "$local_app_data\\Programs\\ordivex" | tr -d '\r')
dir="$local_app_data\\ordivex-chosen"
unix_dir=$(run winepath -u "$dir" | tr -d '\r')
rm -rf "$unix_dir" "$default_dir"
ORDIVEX_PORT=$port run "$setup" /S "/D=$dir" >"$work/setup.log" 2>&1 || fail "the installer failed"
await health || fail "the installed service does not answer on port $port"
ORDIVEX_PORT=$port run "$setup" /S >"$work/upgrade.log" 2>&1 || fail "the upgrade failed"
[ ! -e "$default_dir" ] || fail "the upgrade installed a second copy in $default_dir"
for f in ordivex.exe README.md uninstall.exe; do
  [ -f "$unix_dir/$f" ] || fail "no $f in $dir"
done
[ "$(reg_value "$run_key" ordivex)" = "\"$dir\\ordivex.exe\"" ] ||
  fail "Run entry \"$(reg_value "$run_key" ordivex)\", not \"$dir\\ordivex.exe\" quoted"
[ "$(reg_value "$uninstall_key" UninstallString)" = "\"$dir\\uninstall.exe\"" ] ||
  fail "no uninstaller among the installed programs"
await health || fail "the installed service does not answer on port $port"
printf 'installer_test.sh: installed in %s, Run entry written, the service answers\n' "$dir"

run "$unix_dir/uninstall.exe" /S >"$work/uninstall.log" 2>&1 || fail "the uninstaller failed"
# The uninstaller goes on from a copy of itself in the temporary folder.
gone() { [ ! -e "$unix_dir" ]; }
await gone || fail "$dir is still there: $(ls "$unix_dir")"
await down || fail "the service still answers after the uninstall"
[ -z "$(reg_value "$run_key" ordivex)" ] || fail "the Run entry is still there"
[ -z "$(reg_value "$uninstall_key" UninstallString)" ] || fail "the uninstall entry is still there"
echo "installer_test.sh: uninstalled: files, Run entry and service gone"
