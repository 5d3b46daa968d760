#!/usr/bin/env bash
# Installs the Debian packages the suite needs (when missing) and configures a build.
#   scripts/setup.sh [build-dir] [release|sanitize|fuzz|tsan]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
kind=${2:-release}

packages=(
  cmake ninja-build g++ clang lld pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libjbig-dev libtiff-dev libjpeg-dev libpng-dev libusb-1.0-0-dev libhidapi-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-wqy-microhei
  qt6-base-dev qt6-qpa-plugins
  liblcms2-dev icc-profiles-free jbigkit-bin libtiff-tools qpdf poppler-utils netpbm libjpeg-turbo-progs
  xdg-utils libhpdf-dev umockdev libumockdev-dev desktop-file-utils
  xvfb openbox libxcb1-dev libxcb-randr0-dev
  exfat-fuse exfatprogs fusefat dosfstools ntfs-3g e2fsprogs btrfs-progs
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # As root, or through sudo when it is there and lets this user install; anyone else is told
  # what is missing and the command to run as root.
  install=(apt-get install -y -qq --no-install-recommends "${missing[@]}")
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${install[@]}"
  elif ! { command -v sudo >/dev/null 2>&1 && echo "installing with sudo: ${missing[*]}" >&2 &&
    sudo apt-get update -qq && sudo env DEBIAN_FRONTEND=noninteractive "${install[@]}"; }; then
    printf 'setup.sh: missing Debian packages: %s\nInstall them as root, then run this again:\n  su -c "%s"\n' \
      "${missing[*]}" "apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi

case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMFP_SANITIZE=ON -DMFP_BENCH=OFF) ;;
  # Line tables are all a sanitizer's or a fuzzer's report needs, at less compile and link time.
  fuzz) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMFP_SANITIZE=ON -DMFP_FUZZ=ON -DMFP_BENCH=OFF
               "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG"
               "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG"
               -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  tsan) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMFP_TSAN=ON -DMFP_BENCH=OFF -DMFP_PCH=OFF
               -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown build kind $kind" >&2; exit 2 ;;
esac
cmake -S "$here" -B "$build" -G Ninja "${flags[@]}"
