#!/usr/bin/env bash
# The test command: format check, then every test in a release build, then every test and a
# short run of every libFuzzer target in one clang build with AddressSanitizer and
# UndefinedBehaviorSanitizer (its libraries carry the fuzzers' coverage hooks), then the
# printing-threads test under ThreadSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc)
# Many tests spend their time waiting for the simulated device or a program they started: twice
# as many tests as cores at a time keeps the cores busy.
tests=$((jobs * 2))

bash scripts/setup.sh "$here/build/release" release >/dev/null
bash scripts/check-format.sh

dir="$here/build/release"
echo "=== release build"
cmake --build "$dir" -j "$jobs"
echo "=== release tests"
ctest --test-dir "$dir" -j "$tests" --output-on-failure --timeout 600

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
  ctest --test-dir "$dir" -LE fuzz -j "$tests" --output-on-failure --timeout 600
echo "=== fuzz targets"
ctest --test-dir "$dir" -L fuzz -j "$jobs" --output-on-failure --timeout 600

# Threads printing through one graphics module at once, under ThreadSanitizer: only that test
# program is built there.
dir="$here/build/tsan"
bash scripts/setup.sh "$dir" tsan >/dev/null
echo "=== thread sanitizer build and test (printing threads)"
cmake --build "$dir" -j "$jobs" --target driver_ddi_thread_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$dir" -R '^driver_ddi_thread_tests$' --output-on-failure --timeout 900
