#!/bin/sh
# Runs a Windows program under Wine, in a Wine prefix of the build folder:
#
#   tests/windows/wine_run.sh --prefix DIR <program.exe> [argument...]
#
# Creates the prefix when it is missing (wineboot, about 10 to 20 seconds;
# one creation at a time, under a lock beside it), starts its Wine server
# and services detached from this run's output, then runs the program with
# its status. The server stays up for 60 seconds after its last program, so
# that the next run starts at once. Quiet: WINEDEBUG=-all unless set, no
# display needed (DISPLAY is kept for programs that show windows), Wine's
# Mono and Gecko installers off. Exits 77 (skipped, for ctest) when Wine is
# not installed. The cross build uses it as CMAKE_CROSSCOMPILING_EMULATOR.
set -eu

if [ "${1:-}" != "--prefix" ] || [ $# -lt 3 ]; then
  echo "usage: $0 --prefix DIR <program.exe> [argument...]" >&2
  exit 2
fi
prefix=$2
shift 2

if ! command -v wine >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1; then
  echo "wine_run.sh: wine is not installed (Debian packages wine, wine64): skipped" >&2
  exit 77
fi

mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd) # Wine wants it absolute
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
# Adds to the caller's overrides (winscard=n,b for the PC/SC bridge).
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

# Long-lived Wine processes (wineserver, winedevice, services) must not
# inherit this run's standard output, which ctest waits to see closed, nor
# the lock. The server's -pN takes the seconds glued to it.
# Wine's set-up writes into the home folder (menus, file associations): it
# gets a home of its own beside the prefix, never the caller's, which a
# check may be watching.
(
  flock 9
  mkdir -p "$prefix.home"
  export HOME="$prefix.home"
  if [ ! -f "$prefix/system.reg" ]; then
    wineserver -p60 </dev/null >/dev/null 2>&1 9>&- || true
    wine wineboot --init </dev/null >/dev/null 2>&1 9>&-
  elif wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
    # A new server (none was running): start the prefix's services.
    wine wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$prefix.lock"

exec wine "$@"
