#!/usr/bin/env bash
# The test command. Installs what it needs (scripts/install-deps.sh test),
# checks the format of every C and C++ file against .clang-format
# (scripts/format-check.sh), then runs five stages, each building only what
# no other stage built:
#
#   plain      the whole tree in Release, warnings as errors; every test
#   sanitizers the whole tree again under AddressSanitizer and
#              UndefinedBehaviorSanitizer; every test
#   tsan       the whole tree again under ThreadSanitizer; every test (most
#              start threads: the simulated instruments, the controller
#              writer beside its display, the discovery listeners, the
#              address exchange, the updater's console signal watcher)
#   fuzz       every fuzz target (clang's libFuzzer) for a few seconds
#   package    the Debian package of the plain stage's build, made under
#              umask 000, checked by scripts/package-check.sh and lintian
#
# The tests run with a fresh, empty home folder: the command fails when
# anything was left in it (every program a test runs keeps its own home and
# state folders in the test's temporary folder), and when any of it wrote
# into the source tree.
#
# A test that is skipped says why (the reason is printed after the stage).
# On CI (CI=true) a skipped or not-run test fails the command: every test
# must run there, so a machine that cannot make a network namespace or lacks
# a tool cannot pass by dropping tests.
#
# It ends with each stage's wall time and the machine's load when it
# started, then one line counting every test of every stage:
# "N passed, N failed, N skipped".
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh test

jobs=$(nproc)
summary=$(mktemp)
times=$(mktemp)
package_dir=$(mktemp -d)
suite_home=$(mktemp -d)
results_dir=$(mktemp -d)
trap 'rm -rf "$summary" "$times" "$package_dir" "$suite_home" "$results_dir"' EXIT
export VESK_WERROR=ON  # also for the fuzz stage's build
on_ci=no
[ "${CI:-}" = true ] && on_ci=yes

# The source tree as git sees it before anything is built (with the
# operator's own git settings).
operator_home=$HOME
tree_state() { HOME=$operator_home git status --porcelain --untracked-files=all 2>/dev/null || true; }
tree_before=$(tree_state)

# Everything from here on runs with an empty home of its own, and without
# the operator's XDG folders, which would lie outside it.
export HOME=$suite_home
unset XDG_STATE_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME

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

# Counts one ctest run from its JUnit report: appends "passed failed
# skipped" to the summary and prints every skipped or not-run test with the
# last line of its output, which says why. Fails on CI when any was skipped.
count_results() {
  local report=$1
  python3 - "$report" "$summary" "$on_ci" <<'EOF'
import sys
import xml.etree.ElementTree as ET

report, summary, on_ci = sys.argv[1], sys.argv[2], sys.argv[3] == "yes"
passed = failed = skipped = 0
for case in ET.parse(report).getroot().iter("testcase"):
    status = case.get("status")
    if status == "run":
        passed += 1
    elif status == "fail":
        failed += 1
    else:  # notrun, disabled
        skipped += 1
        out = (case.findtext("system-out") or "").strip().splitlines()
        reason = out[-1] if out else (case.find("skipped").get("message")
                                      if case.find("skipped") is not None else status)
        print("SKIPPED %s: %s" % (case.get("name"), reason))
with open(summary, "a") as f:
    f.write("%d %d %d\n" % (passed, failed, skipped))
if skipped and on_ci:
    print("On CI every test must run: %d skipped or not run" % skipped, file=sys.stderr)
    sys.exit(1)
EOF
}

# Runs ctest with the given arguments; counts its tests even when some failed.
run_ctest() {
  local report status=0
  report=$results_dir/$stage_name.xml
  ctest "$@" --output-junit "$report" || status=$?
  [ -f "$report" ] && count_results "$report" || status=1
  return "$status"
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

# The tree's layout first: it takes a second and needs no build.
begin_stage format "every C and C++ file against .clang-format"
./scripts/format-check.sh
end_stage

begin_stage plain "build in Release and test"
run_suite build Release
end_stage

begin_stage sanitizers "build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan RelWithDebInfo -DVESK_SANITIZE=ON
end_stage

# umockdev and glib are not built with ThreadSanitizer; the suppressions
# file says what of theirs is left out.
begin_stage tsan "build and test under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/thread_sanitizer.supp" \
  run_suite build-tsan RelWithDebInfo -DVESK_TSAN=ON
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
if [ -n "$(ls -A "$suite_home")" ]; then
  echo "Something the tests ran wrote into the home folder:" >&2
  (cd "$suite_home" && find . -mindepth 1 | head -20) >&2
  exit 1
fi

echo "== wall time per stage ($(nproc) cores) =="
cat "$times"
# One closing line for the whole run: every test of every stage above.
awk '{ passed += $1; failed += $2; skipped += $3 }
     END { printf "%d passed, %d failed, %d skipped\n", passed, failed, skipped }' "$summary"
