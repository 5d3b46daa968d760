// Converts one RGB image through the engine and through a Little CMS transform
// of the same profile (to sRGB, perceptual), 8-bit and 16-bit, and prints the
// pixel rates and their ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <lcms2.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "icc_engine.h"
#include "test_profiles.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kPixels = kWidth * kHeight;

// Path of the generated profile; main writes it before any benchmark runs, and every benchmark
// opens it by this path.
std::string g_profile;

// A photograph-like image: smooth gradients with some noise.
template <typename T>
std::vector<T> Image(int top) {
  // Three interleaved samples per pixel, row by row.
  std::vector<T> im(std::size_t(kPixels) * 3);
  // A fixed seed makes the image identical in every benchmark and every run.
  std::mt19937 rng(1);
  // Noise spans plus or minus top/32, for example 7 for 8-bit (255/32) and 2047 for 16-bit.
  std::uniform_int_distribution<int> noise(-top / 32, top / 32);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t i = (std::size_t(y) * kWidth + x) * 3;
      // The three channels ramp across x, down y and along the diagonal; for 8-bit at x = 1919 the
      // first is 1919*255/1920 = 254.
      const int v[3] = {x * top / kWidth, y * top / kHeight, (x + y) * top / (kWidth + kHeight)};
      // Clamping keeps noisy values inside 0..top so the cast to T cannot wrap.
      for (int c = 0; c < 3; ++c) im[i + c] = T(std::clamp(v[c] + noise(rng), 0, top));
    }
  return im;
}

void Ours8(benchmark::State& state) {
  ICC40::ICC_ENG_S4::CIccEngineS engine;
  // When the return differs from 8 the run is reported as an error and Google Benchmark skips its
  // timed loop.
  if (engine.SetProfile(g_profile.c_str(), 0, 0, 8, 0, 0, 0) != 8) state.SkipWithError("profile");
  const auto src = Image<std::uint8_t>(255);
  std::vector<std::uint8_t> dst(src.size());
  for (auto _ : state) {
    // Because the source is copied back each iteration, the copy's cost is part of the measured
    // time.
    std::memcpy(dst.data(), src.data(), src.size());  // the conversion works in place
    engine.Convert8(kPixels, dst.data(), dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void Ours16(benchmark::State& state) {
  ICC40::ICC_ENG_S4::CIccEngineS engine;
  if (engine.SetProfile(g_profile.c_str(), 0, 1, 9, 0, 0, 0) != 9) state.SkipWithError("profile");
  const auto src = Image<std::uint16_t>(65535);
  std::vector<std::uint16_t> dst(src.size());
  for (auto _ : state) {
    engine.Convert8(kPixels, const_cast<std::uint16_t*>(src.data()), dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

template <typename T>
void Lcms(benchmark::State& state, cmsUInt32Number type, int top) {
  cmsHPROFILE in = cmsOpenProfileFromFile(g_profile.c_str(), "r");
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // Default flags: Little CMS optimises RGB to RGB into a tetrahedral table.
  cmsHTRANSFORM t = cmsCreateTransform(in, type, srgb, type, INTENT_PERCEPTUAL, 0);
  const auto src = Image<T>(top);
  std::vector<T> dst(src.size());
  for (auto _ : state) {
    cmsDoTransform(t, src.data(), dst.data(), kPixels);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
  // The transform and both profiles are released only after the timed loop.
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(srgb);
}

void Lcms8(benchmark::State& state) {
  Lcms<std::uint8_t>(state, TYPE_RGB_8, 255);
}
void Lcms16(benchmark::State& state) {
  Lcms<std::uint16_t>(state, TYPE_RGB_16, 65535);
}

// Keeps the pixel rate of every run for the summary.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Prints as the console reporter does, then stores items_per_second divided by one million,
  // Mpixel/s since each item is a pixel, under the run's name; a later run of the same name
  // overwrites it.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value / 1e6;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

BENCHMARK(Ours8)->Unit(benchmark::kMillisecond);
BENCHMARK(Lcms8)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours16)->Unit(benchmark::kMillisecond);
BENCHMARK(Lcms16)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // A directory named by the process id keeps concurrent runs from sharing a profile file.
  std::string dir =
      (std::filesystem::temp_directory_path() / ("colour-bench-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(dir);
  g_profile = dir + "/bench.icc";
  colour_test::ProfileRecipe recipe;
  recipe.gridPoints = 33;
  colour_test::WriteProfile(g_profile, recipe);
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* depth : {"8", "16"}) {
    // operator[] yields 0 for a name that never ran, which the positive check below filters out.
    const double ours = reporter.rates["Ours" + std::string(depth)];
    const double lcms = reporter.rates["Lcms" + std::string(depth)];
    if (ours > 0 && lcms > 0)
      std::printf("%s-bit RGB, %dx%d: ours %.1f Mpixel/s, Little CMS %.1f Mpixel/s, ratio %.2f\n",
                  depth, kWidth, kHeight, ours, lcms, ours / lcms);
  }
  benchmark::Shutdown();
  // The directory and profile are deleted after the summary.
  std::filesystem::remove_all(dir);
  return 0;
}
