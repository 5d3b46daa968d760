#!/usr/bin/env bash
# The main job against the simulated MFP: builds the suite (release, build/release), serves a
# simulated MFP with mfp-devsim under a fresh MFP_ROOT, and scans one page in line art, grey and
# colour through the scanner engine's exports, as the desktop utility calls them. Then prints the
# host's test page, portrait and landscape, through the graphics driver module rq77m0dr to a
# simulated printer port. The scanned and the printed pages are written as PNG files; the script
# prints where they are.
#   scripts/demo.sh [DPI]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/release"
dpi=${1:-150}
product=0x0201

bash "$here/scripts/setup.sh" "$build" release >/dev/null
cmake --build "$build" -j "$(nproc)" --target MARLO mfp-devsim marlo-scan-demo \
  rq77m0dr print-demo Ltkrn15x Ltfil15x

work=$(mktemp -d "${TMPDIR:-/tmp}/mfp-demo-XXXXXX")
export MFP_ROOT="$work/root"
out="$work/pages"
mkdir -p "$MFP_ROOT" "$out"

ready="$work/devsim.ready"
"$build/devsim/mfp-devsim" --product "$product" --root "$MFP_ROOT" --ready-file "$ready" \
  >"$work/devsim.log" 2>&1 &
devsim=$!
stop() {
  kill "$devsim" 2>/dev/null || true
  wait "$devsim" 2>/dev/null || true
}
trap stop EXIT

# mfp-devsim writes its ready line once every device is served.
for _ in $(seq 1 200); do
  [ -s "$ready" ] && break
  if ! kill -0 "$devsim" 2>/dev/null; then
    echo "mfp-devsim ended early:" >&2
    cat "$work/devsim.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$ready" ]; then
  echo "mfp-devsim did not get ready" >&2
  exit 1
fi
echo "mfp-devsim: $(cat "$ready")"

"$build/demo/scan/marlo-scan-demo" "$build/scanner/libMARLO.so" "$out" "$dpi"
"$build/demo/print/print-demo" "$build/driver/render/librq77m0dr.so" "$out" \
  "$build/platform/imaging"
echo "pages in $out:"
ls -l "$out"
