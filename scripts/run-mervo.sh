#!/usr/bin/env bash
# Runs the desktop utility Mervo on this desktop against a simulated MFP (mfp-devsim), for a
# person trying it. Arguments after PRODUCT (the simulated device's product id) go to Mervo.
# While it runs, the device's panel can be driven from another terminal (the script prints ROOT;
# the LCD lines are numbered as lcd-list prints them, the first is line 1):
#   build/release/devsim/mfp-devsim-ctl --root ROOT 0 report 00 20   (line 1 chosen on the LCD)
#   ... report 00 21 (line 2), report 02 00 (list checksum request), report 04 00 (cancel),
#   lcd-list, unplug, replug
# Choose Exit in Mervo's tray menu, or run the command the script prints
# (MFP_ROOT=ROOT build/release/mervo/Mervo 0), to end Mervo; the simulated MFP ends with it.
#   scripts/run-mervo.sh [PRODUCT [MERVO ARGUMENTS...]]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/release"
product=${1:-0x0201}
[ $# -gt 0 ] && shift

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'EOF'
run-mervo.sh: Mervo needs a display, and DISPLAY is not set. Without a desktop, start a virtual
one with a window manager (Debian packages xvfb and openbox) and run this again on it:
  Xvfb :1 -screen 0 1280x1024x24 & sleep 1; DISPLAY=:1 openbox &
  DISPLAY=:1 bash scripts/run-mervo.sh
EOF
  exit 1
fi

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
echo "Mervo hides in the system tray a second after it starts (without a tray its window stays, and closing it stands for the tray); to show its window again:"
printf '  MFP_ROOT=%q %q\n' "$MFP_ROOT" "$build/mervo/Mervo"
echo "to end Mervo (and the simulated MFP): Exit in its tray menu, or"
printf '  MFP_ROOT=%q %q 0\n' "$MFP_ROOT" "$build/mervo/Mervo"
"$build/mervo/Mervo" "$@"
