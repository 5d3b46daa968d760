#!/usr/bin/env bash
# The test command: format check, then every test in a release build, then every test and a
# short run of every libFuzzer target in one clang build with AddressSanitizer and
# UndefinedBehaviorSanitizer (its libraries carry the fuzzers' coverage hooks), then the
# printing-threads test and the scanner engine's job tests under ThreadSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc)
# Many tests spend their time waiting for the simulated device or a program they started: twice
# as many tests as cores at a time keeps the cores busy.
tests=$((jobs * 2))

# The tests' time limit is the build's own (cmake/MfpHelpers.cmake), ctest's default for its
# tree: no --timeout here.

# Prints which tests of ctest's last run in build folder $2 were skipped, or left a part out,
# and why (what GoogleTest printed for them): a test that cannot run here (most need root)
# passes, and would otherwise go unseen.
skipped_tests() {
  local log="$2/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  local lines
  lines=$(awk '
    /^[0-9]+\/[0-9]+ Test: / { program = $3; next }
    /^\[ RUN      \] / { reason = ""; collecting = 0; next }
    /^\[  SKIPPED \] part of / { print program ": " substr($0, 22); next }
    /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ {
      print program ": " $4 ": " (reason == "" ? "no reason given" : reason); next
    }
    collecting && /^$/ { collecting = 0; next }
    collecting { reason = reason (reason == "" ? "" : "; ") $0; next }
    /: Skipped$/ || /^Skipped$/ { collecting = 1; reason = "" }
  ' "$log")
  if [ -z "$lines" ]; then
    echo "=== $1: no test skipped"
  else
    echo "=== $1: passed without running (the whole test or the part named), and why:"
    printf '%s\n' "$lines" | sed 's/^/  /'
  fi
}

# ctest in build folder $2 with the arguments after it, then what it skipped ($1 names the
# step); ctest's answer.
run_tests() {
  local step=$1 dir=$2
  shift 2
  rm -f "$dir/Testing/Temporary/LastTest.log"
  local rc=0
  ctest --test-dir "$dir" "$@" || rc=$?
  skipped_tests "$step" "$dir"
  return $rc
}

bash scripts/setup.sh "$here/build/release" release >/dev/null
bash scripts/check-format.sh

dir="$here/build/release"
echo "=== release build"
cmake --build "$dir" -j "$jobs"
echo "=== release tests"
run_tests "release tests" "$dir" -j "$tests" --output-on-failure

dir="$here/build/fuzz"
bash scripts/setup.sh "$dir" fuzz >/dev/null
echo "=== sanitizer build (clang, with the fuzz targets)"
cmake --build "$dir" -j "$jobs"
echo "=== sanitizer tests"
# The leak check does not follow dynamic thread-local blocks one by one: after the tests unload
# a module, the runtime's record of those blocks can name a reused slot with a stale range, and
# its stop-the-world scan then faults at exit ("Tracer caught signal 11"). The blocks are still
# found through the threads' own tables, which the check scans.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_tests "sanitizer tests" "$dir" -LE fuzz -j "$tests" --output-on-failure
echo "=== fuzz targets"
ctest --test-dir "$dir" -L fuzz -j "$jobs" --output-on-failure

# Under ThreadSanitizer: threads printing through one graphics module at once, and the scanner
# engine's jobs (its worker, the caller's reads, a cancel from another thread). Only those test
# programs are built there.
dir="$here/build/tsan"
bash scripts/setup.sh "$dir" tsan >/dev/null
echo "=== thread sanitizer build and tests (printing threads, scan jobs)"
cmake --build "$dir" -j "$jobs" --target driver_ddi_thread_tests scanner_scan_tests
TSAN_OPTIONS=halt_on_error=1 run_tests "thread sanitizer tests" "$dir" \
  -R '^(driver_ddi_thread_tests|scanner_scan_tests)$' --output-on-failure
