#!/usr/bin/env bash
# Records a session of the updater against a USB instrument, so that it can
# be replayed on a desk without the instrument (scripts/usb-replay.sh).
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/usb-capture.sh [--device NODE] [--print] FOLDER -- COMMAND [ARGS...]

Records what COMMAND (normally ./vesk-updater) exchanges with the USB
instrument, with umockdev, into FOLDER (created; it must not hold a
recording already):

  FOLDER/device.umockdev  the instrument's device description: its sysfs
                          attributes (USB descriptors included) and udev
                          properties, recorded by "umockdev-record NODE"
  FOLDER/usbfs.ioctl      every request on the instrument's usbfs node
                          (control and bulk transfers with their data and
                          results), recorded by "umockdev-record --ioctl"
  FOLDER/input.txt        what was typed (Enter, a model name)
  FOLDER/console.txt      what COMMAND printed on standard output
  FOLDER/errors.txt       what COMMAND printed on standard error
  FOLDER/exit-status      COMMAND's exit status
  FOLDER/command.txt      COMMAND and its arguments

The instrument is the one USB device that presents 04b4:00f0 (its own
controller firmware) or 04b4:00f1 (Cypress's); --device names its node
(/dev/bus/usb/BUS/DEVICE, see "lsusb") when several are attached.
--print shows the two umockdev commands and runs nothing.

The commands that run:

  umockdev-record NODE > FOLDER/device.umockdev
  umockdev-record --ioctl NODE=FOLDER/usbfs.ioctl -- COMMAND [ARGS...]

Permissions: COMMAND needs read and write access to NODE, as for any
update: the package's udev rule (70-vesk-instruments.rules) gives it to
the user logged in at the seat; otherwise run this script as root. Reading
the device description needs no privileges. umockdev-record works by
preloading a library into COMMAND, so COMMAND must not be set-user-ID.
Needs the Debian packages umockdev and udev (udevadm).

Example, from the folder of the installed updater:

  scripts/usb-capture.sh field-session -- ./vesk-updater
  tar czf field-session.tar.gz field-session     # send this file
EOF
}

# The USB devices of the system; tests point this at a folder of their own.
sysfs_usb=${VESK_USB_SYSFS:-/sys/bus/usb/devices}
# USB vendor and products of the instrument's controller.
instrument_vendor=04b4
instrument_products=(00f0 00f1)
usb_device_major=189

die() {
  echo "usb-capture: $*" >&2
  exit 1
}

node=""
print_only=0
while (($#)); do
  case $1 in
    -d | --device) (($# >= 2)) || { usage >&2; exit 2; }; node=$2; shift 2 ;;
    --print) print_only=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --) break ;;
    -*) usage >&2; exit 2 ;;
    *) break ;;
  esac
done
if (($# < 3)) || [[ $2 != -- ]]; then usage >&2; exit 2; fi
folder=$1
shift 2
command=("$@")

# The node of the one attached instrument, from sysfs.
find_instrument() {
  local found=() dir vendor product
  for dir in "$sysfs_usb"/*; do
    [[ -r $dir/idVendor && -r $dir/idProduct && -r $dir/busnum && -r $dir/devnum ]] || continue
    vendor=$(<"$dir/idVendor")
    product=$(<"$dir/idProduct")
    [[ $vendor == "$instrument_vendor" ]] || continue
    [[ " ${instrument_products[*]} " == *" $product "* ]] || continue
    found+=("$(printf '/dev/bus/usb/%03d/%03d' "$(<"$dir/busnum")" "$(<"$dir/devnum")")")
  done
  if ((${#found[@]} == 0)); then
    die "no instrument on USB (04b4:00f0 or 04b4:00f1): plug it in, or name its node with --device"
  fi
  if ((${#found[@]} > 1)); then
    die "several instruments on USB (${found[*]}): name one with --device"
  fi
  node=${found[0]}
}

[[ -n $node ]] || find_instrument

description_command=(umockdev-record "$node")
session_command=(umockdev-record --ioctl "$node=$folder/usbfs.ioctl" -- "${command[@]}")
if ((print_only)); then
  echo "${description_command[*]} > $folder/device.umockdev"
  echo "${session_command[*]}"
  exit 0
fi

# A USB device node is a character device of major number 189.
[[ -c $node && $(stat -c '%t' "$node") == $(printf '%x' "$usb_device_major") ]] ||
  die "$node is not a USB device node (/dev/bus/usb/BUS/DEVICE)"
[[ -r $node && -w $node ]] ||
  die "no read and write access to $node: install the udev rule (see README) or run as root"
for tool in umockdev-record udevadm; do
  command -v "$tool" >/dev/null || die "$tool is missing: apt-get install umockdev udev"
done
[[ ! -e $folder/usbfs.ioctl && ! -e $folder/device.umockdev ]] ||
  die "$folder already holds a recording"
mkdir -p "$folder"

"${description_command[@]}" >"$folder/device.umockdev" ||
  die "cannot record the device description of $node"
printf '%q ' "${command[@]}" >"$folder/command.txt"
echo >>"$folder/command.txt"

# What is typed goes to COMMAND and into input.txt; what COMMAND prints goes
# to the terminal and into console.txt and errors.txt.
: >"$folder/input.txt"
exec 3< <(exec tee "$folder/input.txt")
typist=$!
set +e
"${session_command[@]}" <&3 2> >(tee "$folder/errors.txt" >&2) | tee "$folder/console.txt"
status=${PIPESTATUS[0]}
set -e
exec 3<&-
kill "$typist" 2>/dev/null || true
echo "$status" >"$folder/exit-status"

echo
echo "Recorded in $folder: $(du -sh "$folder" | cut -f1) ($(wc -l <"$folder/usbfs.ioctl") usbfs requests);" \
  "exit status $status."
echo "Replay on any machine: scripts/usb-replay.sh $folder"
exit "$status"
