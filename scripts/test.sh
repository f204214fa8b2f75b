#!/usr/bin/env bash
# The test command. Installs what it needs (scripts/install-deps.sh test),
# then runs five stages, each building only what no other stage built:
#
#   plain      the whole tree in Release, warnings as errors; every test
#   sanitizers the whole tree again under AddressSanitizer and
#              UndefinedBehaviorSanitizer; every test
#   tsan       the threaded parts under ThreadSanitizer
#   fuzz       every fuzz target (clang's libFuzzer) for a few seconds
#   package    the Debian package of the plain stage's build, made under
#              umask 000, checked by scripts/package-check.sh and lintian
#
# and checks that none of it wrote into the source tree. It ends with each
# stage's wall time and the machine's load when it started, then one line
# counting every test of every stage.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh test

jobs=$(nproc)
summary=$(mktemp)
times=$(mktemp)
package_dir=$(mktemp -d)
trap 'rm -rf "$summary" "$times" "$package_dir"' EXIT
export VESK_WERROR=ON  # also for the fuzz stage's build

# The source tree as git sees it before anything is built.
tree_state() { git status --porcelain --untracked-files=all 2>/dev/null || true; }
tree_before=$(tree_state)

stage_name=""
stage_start=0
stage_load=""
begin_stage() {
  stage_name=$1
  stage_start=$SECONDS
  stage_load=$(cut -d' ' -f1-3 /proc/loadavg)
  echo "== $1: $2 =="
}
end_stage() {
  printf '%-11s %5d s   (load average at start %s)\n' "$stage_name" \
    $((SECONDS - stage_start)) "$stage_load" | tee -a "$times"
}

# Runs ctest with the given arguments and keeps its closing count.
run_ctest() {
  ctest "$@" | tee -a "$summary"
  return "${PIPESTATUS[0]}"
}

# The package's own checks run in the package stage, on the package made
# under umask 000, rather than once per build folder.
run_suite() {
  local dir=$1 type=$2; shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DVESK_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  run_ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 900 \
    -E '^package_contents_test$'
}

begin_stage plain "build in Release and test"
run_suite build Release
end_stage

begin_stage sanitizers "build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan RelWithDebInfo -DVESK_SANITIZE=ON
end_stage

# The parts that run threads (the discovery listeners, the controller
# writer beside its progress display) once more under ThreadSanitizer.
begin_stage tsan "threaded parts under ThreadSanitizer"
tsan_targets=(netdev_wire_test netdev_discovery_test netdev_assignment_test
              netdev_local_addresses_test netdev_host_addresses_test netdev_private_run
              netdev_c_client vesk-netdev vesk-netdev-cli vesk-netdev-peer controller_update_test)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TSAN=ON -DVESK_WERROR=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target "${tsan_targets[@]}"
TSAN_OPTIONS=halt_on_error=1 run_ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
  --timeout 900 -R 'netdev|Netdev|ControllerProgress'
end_stage

# Every reader of bytes the program did not write, fuzzed for a few seconds.
begin_stage fuzz "fuzz targets, briefly"
./scripts/fuzz.sh 5
end_stage

# The plain stage's Release build packaged by a builder whose umask would
# leave everything writable to all: the package must not be.
begin_stage package "Debian package made under umask 000, its checks and lintian"
command -v lintian >/dev/null || { echo "lintian is missing" >&2; exit 1; }
(umask 000 && cpack --config build/CPackConfig.cmake -B "$package_dir" >"$package_dir/cpack.log") ||
  { cat "$package_dir/cpack.log" >&2; exit 1; }
./scripts/package-check.sh --extract --deb "$package_dir"/vesk-updater_*.deb
end_stage

tree_after=$(tree_state)
if [ "$tree_after" != "$tree_before" ]; then
  echo "The test command changed the source tree:" >&2
  diff <(echo "$tree_before") <(echo "$tree_after") >&2 || true
  exit 1
fi

echo "== wall time per stage ($(nproc) cores) =="
cat "$times"
# One closing line for the whole run: every test of every stage above.
awk '/tests passed, [0-9]+ tests failed out of/ { total += $NF; failed += $(NF-5) }
     END { printf "%d passed, %d failed\n", total - failed, failed }' "$summary"
