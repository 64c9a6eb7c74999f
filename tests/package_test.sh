#!/bin/sh
# The Debian package: makes it with CPack from the build folder, unpacks it in
# a scratch root with dpkg -x, checks its name, its dependencies and its files,
# and runs the unpacked program's --version and --help.
# Usage: package_test.sh <build folder> <source folder> <version>
set -eu
build=$1 source=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack"; }
deb="$scratch/out/ordivex_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb; made: $(ls "$scratch/out")"

[ "$(dpkg-deb -f "$deb" Package)" = ordivex ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
[ "$(dpkg-deb -f "$deb" Depends)" = "pcscd, libpcsclite1, zenity, libssl3" ] ||
  fail "dependencies: $(dpkg-deb -f "$deb" Depends)"
# certutil, for install's trust of the certificate in the user's NSS database.
[ "$(dpkg-deb -f "$deb" Recommends)" = "libnss3-tools" ] ||
  fail "recommendations: $(dpkg-deb -f "$deb" Recommends)"

root="$scratch/root"
dpkg -x "$deb" "$root"
files=$(cd "$root" && find . -type f | sort)
expected="./usr/bin/ordivex
./usr/lib/systemd/user/ordivex.service
./usr/share/doc/ordivex/README.md"
[ "$files" = "$expected" ] || fail "files in the package:
$files"
[ -x "$root/usr/bin/ordivex" ] || fail "program not executable"
cmp -s "$root/usr/share/doc/ordivex/README.md" "$source/README.md" || fail "README differs"
sed 's|@PROGRAM@|"/usr/bin/ordivex"|' "$source/tests/fixtures/ordivex.service" >"$scratch/unit"
cmp -s "$root/usr/lib/systemd/user/ordivex.service" "$scratch/unit" || {
  diff "$scratch/unit" "$root/usr/lib/systemd/user/ordivex.service" >&2
  fail "unit differs"
}
[ "$(stat -c %a "$root/usr/lib/systemd/user/ordivex.service")" = 644 ] || fail "unit mode"

out=$("$root/usr/bin/ordivex" --version) || fail "--version exit status"
[ "$out" = "ordivex $version" ] || fail "--version printed: $out"
help=$("$root/usr/bin/ordivex" --help) || fail "--help exit status"
case "$help" in *"journalctl --user -u ordivex"*) ;; *) fail "--help: $help" ;; esac
echo "ok: $deb"
