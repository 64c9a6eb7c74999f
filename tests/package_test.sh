#!/bin/sh
# The Debian package: makes it with CPack from the build folder, unpacks it in
# a scratch root with dpkg -x, checks its name, its dependencies and its files
# (docs/ as in the sources, the manual page shown by `man ordivex`), and runs
# the unpacked program's --version and --help. Then its maintainer scripts
# against that root with the real systemctl (--root, as dpkg's
# DPKG_ROOT asks): the user unit enabled for every user at the first install,
# an administrator's disable kept by an upgrade, disabled at the removal. And
# a user's first start under the unit's environment, as the user nobody (as
# root only): the folder, token and certificate made, the certificate trusted
# in that user's NSS database without a command (when certutil is there),
# and nothing run again at the next start.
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
files=$(cd "$root" && find . -type f ! -path './usr/share/doc/ordivex/docs/*' | sort)
expected="./usr/bin/ordivex
./usr/lib/systemd/user/ordivex.service
./usr/share/doc/ordivex/README.md
./usr/share/doc/ordivex/policies/chrome-edge-windows.reg
./usr/share/doc/ordivex/policies/chromium-ordivex.json
./usr/share/doc/ordivex/policies/firefox-policies.json
./usr/share/doc/ordivex/policies/ordivex-macos.mobileconfig
./usr/share/doc/ordivex/policies/ordivex-windows.reg
./usr/share/man/man1/ordivex.1.gz"
[ "$files" = "$expected" ] || fail "files in the package:
$files"
[ -x "$root/usr/bin/ordivex" ] || fail "program not executable"
cmp -s "$root/usr/share/doc/ordivex/README.md" "$source/README.md" || fail "README differs"
diff -r "$source/docs" "$root/usr/share/doc/ordivex/docs" >&2 || fail "docs differ"
# The manual page is the build's, and `man ordivex` finds and shows it.
gzip -dc "$root/usr/share/man/man1/ordivex.1.gz" | cmp -s - "$build/ordivex.1" ||
  fail "manual page differs from the build's"
if [ -x /usr/bin/man ]; then
  page=$(MANPATH="$root/usr/share/man" LANG=C.UTF-8 MANWIDTH=120 man ordivex 2>&1) ||
    fail "man ordivex: $page"
  case "$page" in *"ordivex - lecture de la carte eID"*) ;; *) fail "man ordivex: $page" ;; esac
fi
# The unit `ordivex install` writes, and the trust at start.
sed -e 's|@PROGRAM@|"/usr/bin/ordivex"|' -e '/^ExecStart=/a Environment=ORDIVEX_TRUST_AT_START=1' \
  "$source/tests/fixtures/ordivex.service" >"$scratch/unit"
cmp -s "$root/usr/lib/systemd/user/ordivex.service" "$scratch/unit" || {
  diff "$scratch/unit" "$root/usr/lib/systemd/user/ordivex.service" >&2
  fail "unit differs"
}
[ "$(stat -c %a "$root/usr/lib/systemd/user/ordivex.service")" = 644 ] || fail "unit mode"

out=$("$root/usr/bin/ordivex" --version) || fail "--version exit status"
[ "$out" = "ordivex $version" ] || fail "--version printed: $out"
help=$("$root/usr/bin/ordivex" --help) || fail "--help exit status"
case "$help" in *"journalctl --user -u ordivex"*) ;; *) fail "--help: $help" ;; esac

# The maintainer scripts, against the unpacked root.
dpkg-deb -e "$deb" "$scratch/control"
for script in postinst prerm; do
  [ "$(stat -c %a "$scratch/control/$script")" = 755 ] || fail "$script missing or not 0755"
done
if command -v systemctl >/dev/null 2>&1; then
  state() { systemctl --root="$root" --global is-enabled ordivex.service 2>/dev/null || true; }
  run_script() { DPKG_ROOT=$root "$scratch/control/$@" >/dev/null 2>&1 || fail "$*"; }
  [ "$(state)" = disabled ] || fail "enabled before the install: $(state)"
  run_script postinst configure
  [ "$(state)" = enabled ] || fail "not enabled for every user after the install: $(state)"
  run_script prerm upgrade 0.0.9
  [ "$(state)" = enabled ] || fail "disabled by an upgrade: $(state)"
  systemctl --root="$root" --global disable ordivex.service >/dev/null 2>&1
  run_script postinst configure 0.0.9
  [ "$(state)" = disabled ] || fail "an upgrade undid the administrator's disable: $(state)"
  run_script postinst configure
  run_script prerm remove
  [ "$(state)" = disabled ] || fail "still enabled after the removal: $(state)"
fi

# A user's first start, with the unit's environment.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1; then
  home="$scratch/home"
  mkdir -p "$home"
  chown nobody "$home"
  chmod 755 "$scratch"
  env_line=$(sed -n 's/^Environment=//p' "$root/usr/lib/systemd/user/ordivex.service")
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  first_start() {
    log="$scratch/start-$1.log"
    cp /dev/null "$log"
    env -i HOME="$home" PATH=/usr/bin:/bin ORDIVEX_PORT="$port" "$env_line" \
      setpriv --reuid=nobody --regid=nogroup --clear-groups "$root/usr/bin/ordivex" 2>"$log" &
    pid=$!
    tries=0
    until grep -q "$2" "$log"; do
      tries=$((tries + 1))
      [ "$tries" -le 100 ] || { kill "$pid"; cat "$log" >&2; fail "start $1: no \"$2\""; }
      sleep 0.1
    done
    # The trust runs beside the service: give it time to say something.
    sleep 1
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  }
  folder="$home/.config/zentavolta-ordivex"
  first_start 1 "appairage par dialogue natif"
  for f in token loopback.crt loopback.key; do
    [ "$(stat -c %U "$folder/$f" 2>/dev/null)" = nobody ] || fail "no $f of the user's made"
  done
  [ "$(stat -c %a "$folder")" = 700 ] || fail "folder mode $(stat -c %a "$folder")"
  if command -v certutil >/dev/null 2>&1; then
    grep -q "certificat approuvé pour ce compte" "$scratch/start-1.log" ||
      { cat "$scratch/start-1.log" >&2; fail "the first start did not trust the certificate"; }
    certutil -L -d "sql:$home/.pki/nssdb" -n ordivex-loopback >/dev/null ||
      fail "no ordivex-loopback in the user's NSS database"
    first_start 2 "appairage par dialogue natif"
    if grep "certificat" "$scratch/start-2.log" | grep -qv "https sur"; then
      cat "$scratch/start-2.log" >&2
      fail "the next start trusted it again"
    fi
  fi
fi
echo "ok: $deb"
