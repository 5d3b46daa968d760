#!/usr/bin/env bash
# Checksums of what the print, features, imaging and PDF benchmarks write: the print streams
# of the text, landscape, photo, N-up, overlay and watermark jobs, the overlay bitmap, and the
# saved TIFF, JPEG and PDF files. Run before and after a change and compare the lists:
#   bash scripts/bench-checksums.sh build/release > before.txt
set -euo pipefail
build=${1:-build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The imaging and PDF benchmarks delete their files at the end; keep them here.
cat >"$work/keep.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
static int kept(const char* p) { return p && (strstr(p, "bench_imaging_") || strstr(p, "bench_pdf_")); }
int remove(const char* p) {
  if (kept(p)) return 0;
  int (*real)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "remove");
  return real(p);
}
int unlink(const char* p) {
  if (kept(p)) return 0;
  int (*real)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
  return real(p);
}
C
cc -shared -fPIC -O1 -o "$work/keep.so" "$work/keep.c" -ldl
once=(--benchmark_min_time=0 --benchmark_repetitions=1)
run() {  # run <name> <binary> <filter>: one iteration into a fresh temporary folder
  local dir="$work/$1"
  mkdir -p "$dir"
  TMPDIR="$dir" LD_PRELOAD="$work/keep.so" "$build/bench/$2" --benchmark_filter="$3" "${once[@]}" \
    >/dev/null 2>&1
  find "$dir" -type f \( -name '*.prn' -o -name 'target.bmp' -o -name 'bench_*' \) \
    ! -name '*direct*' ! -name '*haru*' -printf '%P\n' | sort | while read -r f; do
    echo "$1 $(sha256sum "$dir/$f" | cut -c1-64) $(echo "$f" | sed 's/[0-9]\{3,\}/N/g;s/bench-[a-z]*-[A-Za-z0-9]*/ROOT/')"
  done
}
run print-text print/bench_print '^Pipeline/0/'
run print-landscape print/bench_print '^Pipeline/1/'
run print-photo print/bench_print '^Pipeline/2/'
run nup4 features/bench_features '^Pipeline/0/'
run nup9 features/bench_features '^Pipeline/1/'
run overlay features/bench_features '^Pipeline/2/'
run watermark features/bench_features '^Pipeline/3/'
run overlay-bmp features/bench_features '^OverlayPipeline/'
run save-g4 imaging/bench_imaging 'SaveOurs/0$'
run save-grey imaging/bench_imaging 'SaveOurs/1$'
run save-jpeg imaging/bench_imaging 'SaveOurs/2$'
run pdf-lineart pdf/bench_pdf '^Ours/0/'
run pdf-colour pdf/bench_pdf '^Ours/1/'
