#!/usr/bin/env bash
# Installs the Debian 12 packages that the README's commands need, and says
# which ones it installs and why. Packages already installed are left alone;
# nothing is installed when all are there.
#
#   scripts/install-deps.sh build   what building the updater, the simulator
#                                   and the tests needs (used by demo.sh)
#   scripts/install-deps.sh test    that, and what the test command's later
#                                   stages need (used by test.sh)
#
# Runs apt-get as root, through sudo otherwise.
set -euo pipefail

# Each group: why it is needed, then its packages.
# A build with tests needs every test group's tools: the emulated USB
# instrument (libumockdev-dev) and the Python client of the network device
# library (python3) are never left out for want of a package.
build_reason="to build the updater, the instrument simulator and every test"
build_packages=(build-essential cmake pkg-config libasio-dev libusb-1.0-0-dev zlib1g-dev
                libssl-dev nlohmann-json3-dev libgtest-dev iproute2 libumockdev-dev python3)
test_reason="for the USB recording scripts, clang's sanitizers and fuzzers, the format check, the Wireshark dissector's check, and the Debian package and its checks"
test_packages=(umockdev clang-14 libclang-rt-14-dev clang-format-14 dpkg-dev file lintian tshark)

case ${1:-} in
  build) groups=(build) ;;
  test) groups=(build test) ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for group in "${groups[@]}"; do
  declare -n packages="${group}_packages" reason="${group}_reason"
  wanted=()
  for p in "${packages[@]}"; do installed "$p" || wanted+=("$p"); done
  if ((${#wanted[@]})); then
    echo "Installing ${reason}: ${wanted[*]}"
    missing+=("${wanted[@]}")
  fi
  unset -n packages reason
done
((${#missing[@]})) || exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
echo "Installed: ${missing[*]}"
