#!/usr/bin/env bash
# Runs the desktop utility Mervo on this desktop against a simulated MFP (mfp-devsim), for a
# person trying it. While it runs, the device's panel can be driven from another terminal:
#   build/release/devsim/mfp-devsim-ctl --root ROOT 0 report 00 21   (line 1 chosen on the LCD)
#   ... report 02 00 (list checksum request), report 04 00 (cancel), lcd-list, unplug, replug
# (the script prints ROOT). Choose Exit in Mervo's tray menu, or run "Mervo 0", to end it.
#   scripts/run-mervo.sh [PRODUCT]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/release"
product=${1:-0x0201}

# A configured tree needs no setup: ninja reconfigures it when a list file changes.
[ -f "$build/build.ninja" ] || bash "$here/scripts/setup.sh" "$build" release >/dev/null
cmake --build "$build" -j "$(nproc)" --target MARLO mfp-devsim mfp-devsim-ctl mfp-reg Mervo

work=$(mktemp -d "${TMPDIR:-/tmp}/mervo-XXXXXX")
export MFP_ROOT="$work/root"
mkdir -p "$MFP_ROOT"
ready="$work/devsim.ready"
"$build/devsim/mfp-devsim" --product "$product" --root "$MFP_ROOT" --ready-file "$ready" \
  >"$work/devsim.log" 2>&1 &
devsim=$!
trap 'kill "$devsim" 2>/dev/null || true; wait "$devsim" 2>/dev/null || true' EXIT
for _ in $(seq 1 200); do
  [ -s "$ready" ] && break
  sleep 0.05
done
[ -s "$ready" ] || { echo "mfp-devsim did not get ready" >&2; exit 1; }
ids=$(sed -n 's/.* hid0=\([0-9a-f]*\):\([0-9a-f]*\).*/\1 \2/p' "$ready")
"$build/demo/mfp-reg/mfp-reg" DLLPATH="$build/scanner/libMARLO.so" VID="${ids% *}" PID="${ids#* }" \
  DSLOC="$build/mervo/datasource.ini"
echo "mfp-devsim: $(cat "$ready")"
echo "root: $MFP_ROOT"
"$build/mervo/Mervo" "$@"
