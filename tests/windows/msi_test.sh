#!/bin/sh
# The per-machine MSI under Wine, silent (msiexec /qn), in a Wine prefix where
# no other test runs at the time (it writes HKLM and starts ordivex.exe):
#
#   tests/windows/msi_test.sh <ordivex-<version>.msi> <ordivex.wxs> <wine prefix>
#
# An older version of the same package (0.0.1, made here with wixl from the
# package's own files) is installed first with the properties ORIGINS and
# PRODUCTION=1: ordivex.exe and the README in %ProgramFiles%\ordivex, the
# value "ordivex" of HKLM's Run key naming it, the policy values
# AllowedOrigins and Production, and the installed program started as
# Windows starts it at login reads them (its start-up report). Then the
# package under test over it, in place: one product left, of the new
# version, with the new origins and the switch off. Then its silent
# uninstall: the folder, the Run value, the policy values and the product
# gone. Exits 77 (skipped) without Wine, wixl or the package.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
msi=$1
wxs=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
prefix=$3
if [ ! -f "$msi" ]; then
  echo "msi_test.sh: $msi is not built (needs MinGW-w64 and wixl): skipped" >&2
  exit 77
fi
for tool in wixl msiextract msiinfo curl python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "msi_test.sh: $tool not found (Debian packages wixl, msitools, curl): skipped" >&2
    exit 77
  fi
done
script=msi_test.sh
work=$(mktemp -d)
. "$here/test_lib.sh"
# The service must not outlive the test, whatever its end.
trap 'run taskkill /F /IM ordivex.exe >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
policy_key='HKLM\Software\Policies\ZentaVolta\ordivex'
# The DisplayVersion of each product named ordivex, one a line.
products() {
  run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
    tr -d '\r' | awk '/^HKEY/ { name = ""; version = "" }
      /DisplayName/ { name = $NF } /DisplayVersion/ { version = $NF }
      name == "ordivex" && version != "" { print version; name = "" }'
}
msiexec() {
  log=$1
  shift
  run msiexec "$@" >"$work/$log" 2>&1 || fail "msiexec $*: exit status $?"
}
win_path() { run winepath -w "$1" | tr -d '\r'; }

# The older version, from the package's own files.
msiextract -C "$work/files" "$msi" >/dev/null || fail "msiextract"
staged=$(find "$work/files" -name ordivex.exe)
[ -n "$staged" ] || fail "no ordivex.exe in $msi"
(cd "$(dirname "$staged")" &&
  wixl -a x64 -D VERSION=0.0.1 -D EXE=ordivex.exe -D README=README.md -o "$work/old.msi" "$wxs") ||
  fail "wixl of the older version"

# From an earlier run that failed half-way.
run msiexec /x "$(win_path "$msi")" /qn >/dev/null 2>&1 || true
run msiexec /x "$(win_path "$work/old.msi")" /qn >/dev/null 2>&1 || true

msiexec install.log /i "$(win_path "$work/old.msi")" /qn \
  "ORIGINS=https://a.example,https://b.example" PRODUCTION=1
program_files=$(run cmd /c echo %ProgramFiles% | tr -d '\r')
dir="$program_files\\ordivex"
unix_dir=$(run winepath -u "$dir" | tr -d '\r')
for f in ordivex.exe README.md; do
  [ -f "$unix_dir/$f" ] || fail "no $f in $dir"
done
[ "$(reg_value "$run_key" ordivex)" = "\"$dir\\ordivex.exe\"" ] ||
  fail "Run value \"$(reg_value "$run_key" ordivex)\", not \"$dir\\ordivex.exe\" quoted"
[ "$(reg_value "$policy_key" AllowedOrigins)" = "https://a.example,https://b.example" ] ||
  fail "AllowedOrigins: $(reg_value "$policy_key" AllowedOrigins)"
[ "$(reg_value "$policy_key" Production)" = 0x1 ] ||
  fail "Production: $(reg_value "$policy_key" Production)"
[ "$(products)" = 0.0.1 ] || fail "installed products: $(products)"

# The program as the Run value starts it: its start-up report, with what the
# policy says.
health() { curl -sf -o /dev/null "http://127.0.0.1:$port/health"; }
down() { ! health; }
start_report() {
  port=$(free_port)
  env -u ORDIVEX_ALLOWED_ORIGINS ORDIVEX_PORT="$port" ORDIVEX_ALLOW_NO_TOKEN=1 \
    "$here/wine_run.sh" --prefix "$prefix" "$unix_dir/ordivex.exe" 2>"$work/service.log" &
  await health || fail "the installed service does not answer on port $port"
  run taskkill /F /IM ordivex.exe >/dev/null 2>&1 || true
  await down || fail "the service still answers"
  report=$(tr -d '\r' <"$work/service.log")
}
expect_lines() {
  for line in "$@"; do
    case "$report" in *"$line"*) ;; *) fail "no \"$line\" in the start-up report" ;; esac
  done
}
policy='HKLM\Software\Policies\ZentaVolta\ordivex'
start_report
expect_lines "[ordivex] +2 origine(s) lue(s) dans $policy\\AllowedOrigins" \
  "[ordivex] installation de production ($policy\\Production)" \
  "[ordivex] ORDIVEX_ALLOW_NO_TOKEN=1 ignoré" \
  "[ordivex] origines autorisées : https://zentavolta.example, https://www.zentavolta.example, https://a.example, https://b.example" \
  "[ordivex] appairage par dialogue natif"
# Group policy's other forms: one origin a string, and a value of a type
# the service does not take.
run reg add "$policy_key" /v AllowedOrigins /t REG_MULTI_SZ /d 'https://m.example\0https://n.example' /f \
  >/dev/null 2>&1 || fail "reg add REG_MULTI_SZ"
run reg add "$policy_key" /v Production /t REG_SZ /d 1 /f >/dev/null 2>&1 || fail "reg add REG_SZ"
start_report
expect_lines "[ordivex] +2 origine(s) lue(s) dans $policy\\AllowedOrigins" \
  "[ordivex] réglage de la machine ignoré : $policy\\Production (type de valeur inattendu)" \
  "https://www.zentavolta.example, http://localhost:3000, http://127.0.0.1:3000, https://m.example, https://n.example" \
  "[ordivex] ⚠"
echo "msi_test.sh: 0.0.1 installed for every user; the service reads the policy values"

# The package under test over it, in place.
msiexec upgrade.log /i "$(win_path "$msi")" /qn ORIGINS=https://c.example
[ "$(products)" = "$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p')" ] ||
  fail "after the upgrade, installed products: $(products)"
cmp -s "$unix_dir/ordivex.exe" "$staged" || fail "ordivex.exe is not the package's"
[ "$(reg_value "$run_key" ordivex)" = "\"$dir\\ordivex.exe\"" ] || fail "Run value after the upgrade"
[ "$(reg_value "$policy_key" AllowedOrigins)" = https://c.example ] ||
  fail "AllowedOrigins after the upgrade: $(reg_value "$policy_key" AllowedOrigins)"
[ "$(reg_value "$policy_key" Production)" = 0x0 ] ||
  fail "Production after the upgrade: $(reg_value "$policy_key" Production)"
echo "msi_test.sh: upgraded in place to $(products)"

msiexec uninstall.log /x "$(win_path "$msi")" /qn
[ ! -e "$unix_dir" ] || fail "$dir is still there: $(ls "$unix_dir")"
[ -z "$(reg_value "$run_key" ordivex)" ] || fail "the Run value is still there"
[ -z "$(reg_value "$policy_key" AllowedOrigins)$(reg_value "$policy_key" Production)" ] ||
  fail "the policy values are still there"
[ -z "$(products)" ] || fail "still installed: $(products)"
echo "msi_test.sh: uninstalled: files, Run value, policy values and product gone"
