#!/bin/sh
# Runs a command beside a private pcscd of its own:
#
#   tests/with_pcscd.sh <command> [argument...]
#
# The command runs in new mount, network and PID namespaces, with the loopback
# interface up, a fresh tmpfs on /run/pcscd and pcscd in the foreground with
# the vsmartcard vpcd driver. Its two readers, "Virtual PCD 00 00" and
# "Virtual PCD 00 01", wait for virtual cards on 127.0.0.1:35963 and 35964
# (testing/virtual_eid). Nothing is seen from outside, so several runs can go
# on at the same time; everything started inside ends with the command.
# With ORDIVEX_PCSCD_DIR set to a folder, that folder is mounted on
# /run/pcscd instead, so that programs outside can reach this pcscd through
# PCSCLITE_CSOCK_NAME=<folder>/pcscd.comm.
# With ORDIVEX_PCSCD_USB_READER=1, pcscd can also see a second vpcd reader
# plugged in and pulled out while it runs, through its USB hotplug: a driver
# bundle for the USB device 3596:0005 (a copy of the vpcd driver, named
# "Virtual USB PCD"), that device under /sys/devices/software (a tmpfs, which
# libudev accepts with SYSTEMD_DEVICE_VERIFY_SYSFS=0) and the host name "usb"
# for 127.0.0.1. The device comes and goes when the command sends the event
# "add" or "remove" of its interface (tests/usb_reader.cc). Its slots,
# "Virtual USB PCD 00 00" and "Virtual USB PCD 00 01", connect to
# 127.0.0.1:3596 and 3597 as soon as it is plugged in: a card must listen
# there first (virtual_eid --listen) and stay until the device is pulled out,
# or this vpcd build stops pcscd.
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

if [ "${ORDIVEX_PCSCD_USB_READER:-}" = 1 ]; then
  work=/run/pcscd/usb-reader
  mkdir -p "$work"
  # The drivers folder again, with the USB driver bundle beside the serial
  # drivers. A copy of vpcd, not a link: the driver keeps its slots in
  # static variables, which the serial readers use.
  drivers=/usr/lib/pcsc/drivers
  bundle="$work/drivers/ordivex-vpcd.bundle/Contents"
  mkdir -p "$work/drivers/serial" "$bundle/Linux"
  mount --bind "$drivers/serial" "$work/drivers/serial"
  cp "$drivers/serial/libifdvpcd.so" "$bundle/Linux/"
  cat >"$bundle/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>libifdvpcd.so</string>
	<key>CFBundleName</key>
	<string>ordivex-vpcd</string>
	<key>ifdVendorID</key>
	<array><string>0x3596</string></array>
	<key>ifdProductID</key>
	<array><string>0x0005</string></array>
	<key>ifdFriendlyName</key>
	<array><string>Virtual USB PCD</string></array>
</dict>
</plist>
PLIST
  mount --rbind "$work/drivers" "$drivers"
  # The device 9-1 and its interface 9-1:1.0. pcsc-lite names the driver's
  # device "usb:3596/0005:libudev:0:/dev/bus/usb/009/002", which vpcd reads
  # as host "usb", port 3596.
  mount -t tmpfs -o mode=0755 ordivex-sysfs /sys/devices/software
  device=/sys/devices/software/usb9/9-1
  mkdir -p "$device/9-1:1.0"
  printf 'DEVTYPE=usb_device\nDEVNAME=bus/usb/009/002\n' >"$device/uevent"
  echo 3596 >"$device/idVendor"
  echo 0005 >"$device/idProduct"
  ln -s ../../../../bus/usb "$device/subsystem"
  printf 'DEVTYPE=usb_interface\n' >"$device/9-1:1.0/uevent"
  echo 00 >"$device/9-1:1.0/bInterfaceNumber"
  ln -s ../../../../../bus/usb "$device/9-1:1.0/subsystem"
  { cat /etc/hosts && echo "127.0.0.1 usb"; } >"$work/hosts"
  mount --bind "$work/hosts" /etc/hosts
  export SYSTEMD_DEVICE_VERIFY_SYSFS=0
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
