#!/usr/bin/env bash
# The test command: format check, then every test in a release build and in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of
# every libFuzzer target (clang).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc)

bash scripts/setup.sh "$here/build/release" release >/dev/null
bash scripts/check-format.sh

for kind in release sanitize; do
  dir="$here/build/$kind"
  [ "$kind" = sanitize ] && bash scripts/setup.sh "$dir" sanitize >/dev/null
  echo "=== $kind build"
  cmake --build "$dir" -j "$jobs"
  echo "=== $kind tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
done

echo "=== fuzz targets"
dir="$here/build/fuzz"
bash scripts/setup.sh "$dir" fuzz >/dev/null
cmake --build "$dir" -j "$jobs" --target fuzzers
ctest --test-dir "$dir" -L fuzz -j "$jobs" --output-on-failure --timeout 600
