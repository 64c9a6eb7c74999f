#!/bin/sh
# Runs a command when a file exists; exits 77 (skipped, for ctest) otherwise:
#
#   tests/windows/skip_unless.sh FILE <command> [argument...]
#
# For the Windows checks, whose programs are built only where MinGW-w64 is.
set -eu
if [ ! -e "$1" ]; then
  echo "skip_unless.sh: $1 not built (needs g++-mingw-w64-x86-64-posix): skipped" >&2
  exit 77
fi
shift
exec "$@"
