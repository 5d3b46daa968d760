#!/usr/bin/env bash
# Formats every C and C++ file of ours in place.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -co --exclude-standard -- '*.h' '*.hpp' '*.c' '*.cc' '*.cpp' | grep -v '^build/' | xargs -r clang-format -i
