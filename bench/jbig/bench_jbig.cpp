// JBIG coding of A4 pages at 600 dpi (4960 x 7016 dots): our coder against JBIG-KIT's encoder
// with the same options (three-line template, TPBON, no AT move, the page in one stripe), plus
// our coder as the driver calls it (AT move tx 8). Then the quarter turn of a landscape band
// against memcpy of the same bytes. Prints MB/s of each and the ratios (MB = 10^6 bytes of
// raster; with --benchmark_repetitions the best run of each).
#include <benchmark/benchmark.h>

extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jbig/jbig_encoder.h"
#include "jbig/rotation90.h"
#include "jbig_pages.h"
#include "bench/best_rate_reporter.h"
#include "bench/jbig_kit.h"

namespace {

using jbig_pages::Page;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kWidth = 4960;
constexpr std::uint32_t kHeight = 7016;

const Page& GetPage(int kind) {
  static const Page pages[3] = {jbig_pages::Text(kWidth, kHeight, 1, 600),
                                jbig_pages::Halftone(kWidth, kHeight),
                                jbig_pages::Blank(kWidth, kHeight)};
  return pages[kind];
}

const char* kKindNames[3] = {"text", "halftone", "blank"};

void Ours(benchmark::State& state, DWORD tx) {
  const Page& page = GetPage(int(state.range(0)));
  auto encoder = std::make_unique<JBIG_Encoder>();
  Bytes out(page.bits.size() + 4096);
  LONG n = 0;
  for (auto _ : state) {
    n = MonoCompressEx(*encoder, page.bits.data(), out.data(), DWORD(page.bits.size()),
                       DWORD(out.size()), page.rowBytes, 0, 0, 0, tx);
    benchmark::DoNotOptimize(out.data());
  }
  if (n <= 0) state.SkipWithError("coder failed");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(page.bits.size()));
  state.counters["coded_bytes"] = double(n);
  state.SetLabel(kKindNames[state.range(0)]);
}

void JbigKit(benchmark::State& state) {
  const Page& page = GetPage(int(state.range(0)));
  Bytes out;
  out.reserve(page.bits.size());
  for (auto _ : state) {
    bench::JbigKitCode(page.bits.data(), page.rowBytes, page.rows, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(page.bits.size()));
  state.counters["coded_bytes"] = double(out.size() - 20);  // without the image header
  state.SetLabel(kKindNames[state.range(0)]);
}

void OursMatching(benchmark::State& state) {
  Ours(state, 0);
}
void OursDriver(benchmark::State& state) {
  Ours(state, 8);
}

BENCHMARK(OursMatching)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(JbigKit)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(OursDriver)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A landscape band of an A4 page at 600 dpi: 4960 rows (the portrait width) of 1024 dots,
// turned clockwise into 1024 rows of 4960 dots, as the graphics module turns its bands.
constexpr std::uint32_t kBandRows = 4960;
constexpr std::uint32_t kBandBytes = 128;

const Page& Band() {
  static const Page band = jbig_pages::Text(kBandBytes * 8, kBandRows, 5, 600);
  return band;
}

void Rotate(benchmark::State& state) {
  const Page& band = Band();
  const std::uint32_t dstride = (kBandRows + 7) / 8;
  Bytes dst(std::size_t{dstride} * kBandBytes * 8);
  for (auto _ : state) {
    Rotation90(&band.bits[std::size_t{kBandRows - 1} * band.rowBytes], dst.data(),
               LONG(band.rowBytes), LONG(dstride), kBandRows, kBandBytes, 1);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(band.bits.size()));
}

void Memcpy(benchmark::State& state) {
  const Page& band = Band();
  Bytes dst(band.bits.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), band.bits.data(), band.bits.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(band.bits.size()));
}

BENCHMARK(Rotate)->Unit(benchmark::kMicrosecond);
BENCHMARK(Memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::BestRateReporter reporter("bytes_per_second", 1e-6);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto rate = [&](const std::string& name) { return reporter.Best(name); };
  std::printf("\nJBIG, A4 600 dpi page (%u x %u dots, %u bytes), MB/s of raster:\n", kWidth,
              kHeight, unsigned(GetPage(2).bits.size()));
  std::printf("%-10s %12s %12s %8s %16s\n", "page", "ours", "JBIG-KIT", "ratio", "ours (tx 8)");
  for (int k = 0; k < 3; ++k) {
    std::string arg = "/";
    arg += std::to_string(k);
    const double ours = rate("OursMatching" + arg);
    const double theirs = rate("JbigKit" + arg);
    std::printf("%-10s %12.1f %12.1f %8.2f %16.1f\n", kKindNames[k], ours, theirs,
                theirs > 0 ? ours / theirs : 0.0, rate("OursDriver" + arg));
  }
  const double rot = rate("Rotate");
  const double copy = rate("Memcpy");
  std::printf(
      "\nRotation of a %u x %u-dot landscape band: %.1f MB/s, memcpy %.1f MB/s, "
      "ratio %.3f\n",
      kBandBytes * 8, kBandRows, rot, copy, copy > 0 ? rot / copy : 0.0);
  benchmark::Shutdown();
  return 0;
}
