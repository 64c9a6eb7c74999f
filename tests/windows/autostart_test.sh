#!/bin/sh
# ordivex.exe install and uninstall under Wine: the per-user Run entry as
# `reg query` reads it, and the result lines byte for byte.
#
#   tests/windows/autostart_test.sh <ordivex.exe> <wine prefix>
#
# Checks: install writes HKCU\...\Run\ordivex, the program's Windows path
# between double quotes, and says that nothing starts now; a second install
# writes the same; uninstall removes the value, and a second uninstall (no
# value) succeeds too. Exits 77 (skipped) without Wine or the program.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
exe=$1
prefix=$2
if [ ! -f "$exe" ]; then
  echo "autostart_test.sh: $exe is not built (needs MinGW-w64): skipped" >&2
  exit 77
fi
run() { "$here/wine_run.sh" --prefix "$prefix" "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "autostart_test.sh: $*" >&2
  exit 1
}

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
# The program's path as Windows sees it: Wine's drive Z: is the root.
windows_path="Z:$(printf '%s' "$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")" | tr / '\\')"
installed="[ordivex] ✅ démarrage automatique installé (clé Run, au prochain login) : \
HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\ordivex ; le service n'est pas lancé \
maintenant."
removed="[ordivex] ✅ démarrage automatique retiré."
nothing="[ordivex] démarrage automatique : rien à retirer (il n'était pas installé)."

# Runs the program with a command word: exit status 0, standard output
# exactly the line and a line feed, standard error empty.
word() {
  run "$exe" "$1" >"$work/out" 2>"$work/err" || fail "$1 failed: $(cat "$work/err")"
  printf '%s\n' "$2" >"$work/want"
  cmp -s "$work/out" "$work/want" || fail "$1 printed:
$(od -c "$work/out" | head -20)
instead of:
$2"
  [ ! -s "$work/err" ] || fail "$1 wrote to standard error: $(cat "$work/err")"
}
# The Run entry's value as reg query prints it, or nothing.
entry() {
  run reg query "$key" /v ordivex 2>/dev/null | tr -d '\r' | sed -n 's/^ *ordivex *REG_SZ *//p'
}

run reg delete "$key" /v ordivex /f >/dev/null 2>&1 || true
for round in 1 2; do
  word install "$installed"
  got=$(entry)
  [ "$got" = "\"$windows_path\"" ] || fail "install $round: Run entry \"$got\", not \"$windows_path\" quoted"
done
for round in 1 2; do
  # The second round finds nothing to remove, and says so.
  if [ "$round" = 1 ]; then word uninstall "$removed"; else word uninstall "$nothing"; fi
  [ -z "$(entry)" ] || fail "uninstall $round: the Run entry is still there: $(entry)"
done
printf 'autostart_test.sh: the Run entry installed as %s and removed\n' "$windows_path"
