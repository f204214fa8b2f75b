#!/usr/bin/env bash
# Replays a session recorded by scripts/usb-capture.sh: the recorded
# instrument answers the program as it answered in the field, and the
# program's console text and exit status are compared with the recording.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/usb-replay.sh [--print] FOLDER [-- COMMAND [ARGS...]]

Plays the USB instrument recorded in FOLDER (by scripts/usb-capture.sh) to
COMMAND with umockdev: COMMAND's libusb finds the device of
FOLDER/device.umockdev, and its usbfs node answers every request as
FOLDER/usbfs.ioctl recorded it. FOLDER/input.txt is typed again. COMMAND
defaults to the recorded one (FOLDER/command.txt), run from the current
folder; give the same program, version and data folder as in the field.

The command that runs:

  umockdev-run --device FOLDER/device.umockdev \
               --ioctl /dev/bus/usb/BUS/DEVICE=FOLDER/usbfs.ioctl \
               -- COMMAND [ARGS...] < FOLDER/input.txt

Afterwards COMMAND's standard output and exit status are compared with
FOLDER/console.txt and FOLDER/exit-status: exit status 0 when both match,
1 with the differences shown when they do not. A request that the
recording does not hold fails in COMMAND as a failed USB transfer.
--print shows the command and runs nothing.

Permissions: none; no instrument, no root, no udev rule. Needs the Debian
package umockdev.
EOF
}

die() {
  echo "usb-replay: $*" >&2
  exit 2
}

print_only=0
while (($#)); do
  case $1 in
    --print) print_only=1; shift ;;
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) break ;;
  esac
done
(($# >= 1)) || { usage >&2; exit 2; }
folder=$1
shift
if (($#)); then
  if [[ $1 != -- ]] || (($# < 2)); then usage >&2; exit 2; fi
  shift
  command=("$@")
else
  [[ -r $folder/command.txt ]] || die "$folder/command.txt is missing: name the command after --"
  eval "command=($(<"$folder/command.txt"))"
fi

for file in device.umockdev usbfs.ioctl; do
  [[ -r $folder/$file ]] || die "$folder/$file is missing: not a recording of scripts/usb-capture.sh"
done
# The usbfs node the recording was made on: "N: bus/usb/BUS/DEVICE" in the
# description of the USB device itself (its parents have no node).
node=$(sed -n 's|^N: \(bus/usb/[0-9]*/[0-9]*\).*|/dev/\1|p' "$folder/device.umockdev" | head -n 1)
[[ -n $node ]] || die "$folder/device.umockdev describes no USB device node"

input=$folder/input.txt
[[ -r $input ]] || input=/dev/null
replay_command=(umockdev-run --device "$folder/device.umockdev" --ioctl "$node=$folder/usbfs.ioctl"
                -- "${command[@]}")
if ((print_only)); then
  echo "${replay_command[*]} < $input"
  exit 0
fi
command -v umockdev-run >/dev/null || die "umockdev-run is missing: apt-get install umockdev"

console=$(mktemp)
trap 'rm -f "$console"' EXIT
set +e
"${replay_command[@]}" <"$input" | tee "$console"
status=${PIPESTATUS[0]}
set -e

echo
matches=1
if [[ -r $folder/console.txt ]] && ! cmp -s "$folder/console.txt" "$console"; then
  echo "Console text differs from the recording (- recorded, + replayed):"
  diff -u --label recorded --label replayed "$folder/console.txt" "$console" | head -n 60 || true
  matches=0
fi
recorded_status=$(cat "$folder/exit-status" 2>/dev/null || echo "?")
if [[ $recorded_status != "$status" ]]; then
  echo "Exit status $status differs from the recorded $recorded_status."
  matches=0
fi
if ((matches)); then
  echo "Replay matches the recording: same console text and exit status $status."
  exit 0
fi
exit 1
