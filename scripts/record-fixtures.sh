#!/usr/bin/env bash
# Records the Ethernet regression fixtures under tests/fixtures/ethernet/
# again, after a change that is meant to change what the updater sends or
# prints. Each fixture folder holds:
#
#   folder/             the updater's folder: Settings.ini and the data files
#   simulator-options   how the simulator plays the instrument for the recording
#   arguments           the updater's command line (optional; none when absent)
#   input.txt           what the operator types
#
# and receives, from one run of the built updater against the simulator at
# 192.168.1.100:5000 inside a private network namespace (nothing can reach
# the real network from there):
#
#   capture.pcapng.gz   vesk-updater --capture, gzip-compressed
#   stdout.txt.gz       the console text, gzip-compressed
#   status              the exit status
#
# The test suite (ethernet_fixture_test) replays each capture with
# vesk-instrument-sim eth --replay to the built updater and expects the same
# console text and exit status.
#
#   scripts/record-fixtures.sh [FIXTURE...]     (default: every fixture)
#   VESK_BUILD_DIR=other-build scripts/record-fixtures.sh
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PATH:/usr/sbin:/sbin"

build=${VESK_BUILD_DIR:-build}
fixtures=tests/fixtures/ethernet
cmake --build "$build" -j2 --target vesk-updater vesk-instrument-sim >/dev/null

if [ $# -eq 0 ]; then
  set -- $(cd "$fixtures" && ls -d */ | tr -d /)
fi

namespace=(unshare -rn)
if ! unshare -rn true 2>/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    namespace=(unshare -n)
  else
    echo "record-fixtures.sh needs a private network namespace (unshare -rn)" >&2
    exit 1
  fi
fi

for name in "$@"; do
  fixture="$fixtures/$name"
  [ -d "$fixture/folder" ] || { echo "no fixture $fixture" >&2; exit 1; }
  work=$(mktemp -d)
  cp -r "$fixture/folder/." "$work/"
  cp "$build/vesk-updater" "$build/vesk-instrument-sim" "$work/"
  cp "$fixture/input.txt" "$work/input.txt"
  cat "$fixture/simulator-options" > "$work/simulator-options"
  if [ -f "$fixture/arguments" ]; then cat "$fixture/arguments"; fi > "$work/arguments"
  cat > "$work/inside.sh" <<'INSIDE'
set -eu
cd "$1"
ip link set lo up
ip addr add 192.168.1.100/32 dev lo
# shellcheck disable=SC2046
./vesk-instrument-sim eth --address 192.168.1.100 --port 5000 $(cat simulator-options) \
  > simulator.log 2>&1 &
simulator=$!
for _ in $(seq 50); do
  grep -q "listening" simulator.log && break
  sleep 0.1
done
status=0
# shellcheck disable=SC2046
HOME="$1/home" XDG_STATE_HOME="$1/state" ./vesk-updater $(cat arguments) \
  --capture capture.pcapng < input.txt > stdout.txt 2> stderr.txt || status=$?
echo "$status" > status
kill -TERM "$simulator"
wait "$simulator" || true
INSIDE
  "${namespace[@]}" sh "$work/inside.sh" "$work"
  if [ -s "$work/stderr.txt" ]; then
    echo "$name: the updater wrote to standard error:" >&2
    cat "$work/stderr.txt" >&2
  fi
  gzip -9 -n -c "$work/capture.pcapng" > "$fixture/capture.pcapng.gz"
  gzip -9 -n -c "$work/stdout.txt" > "$fixture/stdout.txt.gz"
  cp "$work/status" "$fixture/status"
  echo "$name: status $(cat "$work/status"), capture $(stat -c %s "$work/capture.pcapng") bytes," \
       "$(stat -c %s "$fixture/capture.pcapng.gz") compressed"
  rm -rf "$work"
done
