#!/usr/bin/env bash
# scripts/usb-capture.sh and scripts/usb-replay.sh: finding the instrument,
# the umockdev commands they run, refusals, and a replay through umockdev-run
# of the emulated instrument's device description with its verdict.
#
# Usage: usb_scripts_test.sh SCRIPTS_FOLDER
set -uo pipefail
scripts=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# What the scripts and the programs they start keep for their user stays here.
export HOME="$work/home" XDG_STATE_HOME="$work/state"
failures=0
passes=0

# check NAME EXPECTED_STATUS EXPECTED_TEXT COMMAND...: runs COMMAND, which
# must end with EXPECTED_STATUS and print EXPECTED_TEXT (standard output
# and error together).
check() {
  local name=$1 want_status=$2 want_text=$3
  shift 3
  local output status
  output=$("$@" 2>&1)
  status=$?
  if [[ $status == "$want_status" && $output == *"$want_text"* ]]; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    printf 'FAILED: %s\n  status %s (wanted %s)\n  wanted text: %s\n  output:\n%s\n' \
      "$name" "$status" "$want_status" "$want_text" "$output"
  fi
}

# A sysfs USB device folder: NAME VENDOR PRODUCT BUS DEVICE.
usb_device() {
  mkdir -p "sys/$1"
  echo "$2" >"sys/$1/idVendor"
  echo "$3" >"sys/$1/idProduct"
  echo "$4" >"sys/$1/busnum"
  echo "$5" >"sys/$1/devnum"
}

capture=$scripts/usb-capture.sh
replay=$scripts/usb-replay.sh

check "capture without a command shows its usage" 2 "umockdev-record --ioctl NODE=FOLDER/usbfs.ioctl" \
  "$capture" rec
check "replay without a folder shows its usage" 2 "umockdev-run --device FOLDER/device.umockdev" \
  "$replay"

mkdir sys
check "no instrument attached" 1 \
  "usb-capture: no instrument on USB (04b4:00f0 or 04b4:00f1): plug it in, or name its node with --device" \
  env VESK_USB_SYSFS=sys "$capture" rec -- ./vesk-updater
usb_device 1-2 046d c077 1 3    # a mouse
usb_device 3-1 04b4 00f1 3 17   # the instrument on Cypress's identity
check "the one instrument is found among other devices" 0 \
  "umockdev-record /dev/bus/usb/003/017 > rec/device.umockdev
umockdev-record --ioctl /dev/bus/usb/003/017=rec/usbfs.ioctl -- ./vesk-updater -F" \
  env VESK_USB_SYSFS=sys "$capture" --print rec -- ./vesk-updater -F
usb_device 1-4 04b4 00f0 1 5    # a second one on its own identity
check "two instruments need --device" 1 \
  "several instruments on USB (/dev/bus/usb/001/005 /dev/bus/usb/003/017): name one with --device" \
  env VESK_USB_SYSFS=sys "$capture" rec -- ./vesk-updater
check "--device chooses" 0 "umockdev-record /dev/bus/usb/001/005 > rec/device.umockdev" \
  env VESK_USB_SYSFS=sys "$capture" --print --device /dev/bus/usb/001/005 rec -- ./vesk-updater
check "a node that is no USB device is refused" 1 \
  "usb-capture: /dev/null is not a USB device node (/dev/bus/usb/BUS/DEVICE)" \
  "$capture" --device /dev/null rec -- ./vesk-updater

# A recording folder: the device description that umockdev-record made of
# the instrument simulator's emulated instrument (04b4:00f0 behind an FX3,
# "vesk-instrument-sim usb -- umockdev-record /sys/devices/usb1"), and an
# ioctl trace that holds no request.
mkdir recording
cat >recording/device.umockdev <<'EOF'
P: /devices/usb1
N: bus/usb/001/004
E: BUSNUM=001
E: DEVNAME=/dev/bus/usb/001/004
E: DEVNUM=004
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: bConfigurationValue=1\n
A: busnum=1\n
H: descriptors=1201100200000040B404F00000010102000109022E0001010080320904000004FF00000007050103400001070581034000010705020200020007058202000200
A: devnum=4\n
A: speed=480\n
EOF
check "a folder without the ioctl trace is refused" 2 \
  "usb-replay: recording/usbfs.ioctl is missing: not a recording of scripts/usb-capture.sh" \
  "$replay" recording -- true
echo '@DEV /dev/bus/usb/001/004 (usbdevfs)' >recording/usbfs.ioctl
echo 'first line typed' >recording/input.txt
check "replay runs umockdev-run on the recorded node" 0 \
  "umockdev-run --device recording/device.umockdev --ioctl /dev/bus/usb/001/004=recording/usbfs.ioctl -- ./vesk-updater < recording/input.txt" \
  "$replay" --print recording -- ./vesk-updater

# The replayed program sees the recorded device: its node, its descriptors
# in sysfs, and the recorded typing.
cat >show-device.sh <<'EOF'
#!/bin/sh
test -c /dev/bus/usb/001/004 && echo "node /dev/bus/usb/001/004"
echo "vendor and product $(od -An -tx1 -j8 -N4 /sys/devices/usb1/descriptors | tr -d ' ')"
read -r typed && echo "typed: $typed"
exit 3
EOF
chmod +x show-device.sh
printf '%s\n' "node /dev/bus/usb/001/004" "vendor and product b404f000" "typed: first line typed" \
  >recording/console.txt
echo 3 >recording/exit-status
printf '%q \n' "$work/show-device.sh" >recording/command.txt
check "a replay that matches the recording" 0 \
  "Replay matches the recording: same console text and exit status 3." \
  "$replay" recording
echo 0 >recording/exit-status
check "a replay whose exit status differs" 1 "Exit status 3 differs from the recorded 0." \
  "$replay" recording
echo 3 >recording/exit-status
echo "typed: something else" >>recording/console.txt
check "a replay whose console text differs" 1 "-typed: something else" "$replay" recording

echo "$passes passed, $failures failed"
((failures == 0))
