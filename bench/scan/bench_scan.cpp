// Line delivery speed for whole A4 pages, in MB of device data per second on one core, and as a
// multiple of the USB 2.0 high-speed wire rate (40 MB/s): above 1 the engine keeps up with the
// device.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <vector>

#include "scanconv/line_delivery.h"
#include "platform/byte_order.h"

namespace {

using namespace scanconv;

constexpr double kUsbWireRate = 40e6;  // bytes per second

struct Scenario {
  BYTE mode;
  BYTE bits;
  BYTE halftone;
  WORD xRes;
  WORD yRes;
};

// An A4 request (8.27 x 11.69 inch); the width is one pixel more than A4 so that the device's
// alignment of 8 leaves 7 pixels to crop at 600 dpi.
ScanGeometry A4(const Scenario& s) {
  BYTE r[kScanParameterSize] = {};
  const WORD pixels = WORD(2481 * s.xRes / 300);
  const WORD lines = WORD(3507 * s.yRes / 300);
  platform::StoreLe16(r + req::kLength, 3507);
  platform::StoreLe16(r + req::kPixelNum, pixels);
  platform::StoreLe16(r + req::kLineNum, lines);
  r[req::kScanMode] = s.mode;
  r[req::kBitsPerPixel] = s.bits;
  r[req::kHalftone] = s.halftone;
  platform::StoreLe16(r + req::kXRes, s.xRes);
  platform::StoreLe16(r + req::kYRes, s.yRes);
  ScanGeometry g;
  if (ComputeScanGeometry(r, {8, 8}, false, &g) != 0) g = ScanGeometry{};
  return g;
}

// Hands out blocks of 50 device lines of a photo-like page (ramps, noise and edges), copying
// each as the ring's consumer side does, from a pool as large as the ring (20 MiB), so that the
// device data comes from memory and not from the cache.
class Source : public BlockSource {
 public:
  explicit Source(const ScanGeometry& g) : line_(g.deviceLineBytes) {
    const SIZE_T block = SIZE_T{ImageRing::kLinesPerBlock} * line_;
    blocks_ = ImageRing::SlotCountFor(line_);
    pool_.resize(block * blocks_);
    DWORD seed = 12345;
    for (SIZE_T k = 0; k < pool_.size(); ++k) {
      const DWORD y = DWORD(k / line_), i = DWORD(k % line_);
      seed = seed * 1103515245u + 12345u;
      const int ramp = int((i * 200 / line_) + y % 50);
      const int edge = (i / 301) % 3 == 0 ? 60 : 0;
      pool_[k] = BYTE(std::clamp(ramp + edge + int(seed >> 28) - 8, 0, 255));
    }
  }
  DWORD GetOriginalData(BYTE* buffer) override {
    const SIZE_T block = SIZE_T{ImageRing::kLinesPerBlock} * line_;
    std::memcpy(buffer, pool_.data() + next_ * block, block);
    next_ = (next_ + 1) % blocks_;
    bytes += block;
    return ImageRing::kLinesPerBlock;
  }
  ULONGLONG bytes = 0;

 private:
  DWORD line_;
  DWORD blocks_ = 0;
  DWORD next_ = 0;
  std::vector<BYTE> pool_;
};

// CPU time of this thread: the rate on one core, whatever else the machine runs.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void Page(benchmark::State& state, Scenario s) {
  const ScanGeometry g = A4(s);
  if (!IsDeliverable(g)) {
    state.SkipWithError("request refused");
    return;
  }
  Source src(g);
  const DWORD strip = 64;
  std::vector<BYTE> out(SIZE_T{strip} * g.callerLineBytes);
  LineDelivery d;
  double seconds = 0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    d.BeginScan(g);
    for (DWORD y = 0; y < g.lineNum; y += strip) {
      const DWORD n = std::min<DWORD>(strip, g.lineNum - y);
      if (d.ReadScan(out.data(), n * g.callerLineBytes, src) != ReadResult::kDelivered) {
        state.SkipWithError("read failed");
        break;
      }
    }
    benchmark::DoNotOptimize(out.data());
    d.EndScan();
    seconds += ThreadSeconds() - start;
  }
  const double bytes = double(src.bytes);
  state.SetBytesProcessed(int64_t(src.bytes));
  if (seconds > 0) {
    // Decimal megabytes of device data per CPU second, and that rate over the USB wire rate.
    state.counters["device_MBps"] = bytes / 1e6 / seconds;
    state.counters["x_USB2"] = bytes / seconds / kUsbWireRate;
  }
}

// The three pages the engine must keep up with.
BENCHMARK_CAPTURE(Page, colour_600dpi_crop, Scenario{kModeColour, 24, 0, 600, 600})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Page, grey_300dpi, Scenario{kModeGrey, 8, 0, 300, 300})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Page, lineart_600dpi_diffusion, Scenario{kModeHalftone, 1, 2, 600, 600})
    ->Unit(benchmark::kMillisecond);
// Rescaled and the other 1-bit conversions.
BENCHMARK_CAPTURE(Page, colour_400dpi_from_600, Scenario{kModeColour, 24, 0, 400, 400})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Page, grey_300x600dpi_lines_doubled, Scenario{kModeGrey, 8, 0, 300, 600})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Page, lineart_600dpi_threshold, Scenario{kModeLineArt, 1, 0, 600, 600})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Page, halftone_600dpi_dither, Scenario{kModeHalftone, 1, 0, 600, 600})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Page, lineart_250dpi_diffusion_from_300, Scenario{kModeHalftone, 1, 2, 250, 250})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
