#!/bin/sh
# Runs a command beside a private pcscd of its own:
#
#   tests/with_pcscd.sh <command> [argument...]
#
# The command runs in new mount, network and PID namespaces, with the loopback
# interface up, a fresh tmpfs on /run/pcscd and pcscd in the foreground with
# the vsmartcard vpcd driver. Its two readers, "Virtual PCD 00 00" and
# "Virtual PCD 00 01", wait for virtual cards on 127.0.0.1:35963 and 35964
# (tools/virtual_eid). Nothing is seen from outside, so several runs can go
# on at the same time; everything started inside ends with the command.
# With ORDIVEX_PCSCD_DIR set to a folder, that folder is mounted on
# /run/pcscd instead, so that programs outside can reach this pcscd through
# PCSCLITE_CSOCK_NAME=<folder>/pcscd.comm.
# Exits with the command's status. Needs root and the packages pcscd,
# vsmartcard-vpcd, iproute2 and util-linux.
set -eu

if [ $# -eq 0 ]; then
  echo "usage: $0 <command> [argument...]" >&2
  exit 2
fi

case "${ORDIVEX_PCSCD_NS:-}" in
1) exec "$@" ;; # already beside a private pcscd
starting) ;;
*)
  for tool in unshare pcscd ip ss; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "with_pcscd.sh: $tool not found (needs pcscd, vsmartcard-vpcd, iproute2, util-linux)" >&2
      exit 1
    fi
  done
  export ORDIVEX_PCSCD_NS=starting
  exec unshare --mount --net --pid --mount-proc --kill-child -- "$0" "$@"
  ;;
esac

# Inside the namespaces, as PID 1.
ip link set lo up
mkdir -p /run/pcscd
if [ -n "${ORDIVEX_PCSCD_DIR:-}" ]; then
  mount --bind "$ORDIVEX_PCSCD_DIR" /run/pcscd
else
  mount -t tmpfs -o mode=0755 ordivex-pcscd /run/pcscd
fi

pcscd --foreground >&2 &
pcscd_pid=$!

listening() {
  [ -n "$(ss -Hltn "sport = :$1")" ]
}

tries=0
until [ -S /run/pcscd/pcscd.comm ] && listening 35963 && listening 35964; do
  tries=$((tries + 1))
  if ! kill -0 "$pcscd_pid" 2>/dev/null || [ "$tries" -gt 200 ]; then
    echo "with_pcscd.sh: pcscd with the vpcd readers did not come up" >&2
    exit 1
  fi
  sleep 0.05
done

export ORDIVEX_PCSCD_NS=1
status=0
"$@" || status=$?

kill "$pcscd_pid" 2>/dev/null || true
wait "$pcscd_pid" 2>/dev/null || true
exit "$status"
