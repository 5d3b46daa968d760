// Pages per minute of the whole print pipeline for A4 pages at 600 dpi: the print host plays
// a page's drawing into the graphics driver, which renders it band by band, turns landscape
// bands, codes them and writes the job's stream to a file port. Beside it, JBIG-KIT's encoder
// alone coding the bitmaps the device decoded from the same pages. Prints the pages per
// minute of each and their ratio; the driver's pause at the start of each document is left
// out (with --benchmark_repetitions the best run of each).
#include <benchmark/benchmark.h>

extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devsim/printer_port.h"
#include "drvcommon/devmode.h"
#include "platform/clock.h"
#include "platform/display_list.h"
#include "platform/engine_host.h"
#include "platform/print_host.h"
#include "platform/root.h"
#include "render/ddi.h"
#include "win/base.h"
#include "win/engine.h"
#include "win/spooler.h"
#include "bench/best_rate_reporter.h"
#include "bench/jbig_kit.h"
#include "bench/linked_driver.h"
#include "bench/print_pages.h"

namespace {

using platform::PageList;
using Bytes = std::vector<std::uint8_t>;

enum Kind { kTextPortrait, kTextLandscape, kPhoto, kKinds };
const char* kKindNames[kKinds] = {"text", "text landscape", "photo"};

struct Fixture {
  bool ok = false;
  PrinterDevMode dm[kKinds] = {};
  PageList pages[kKinds];
  devsim::PrintedPage bitmaps[kKinds];  // as the device decoded them
};

const Fixture& Get() {
  static const std::unique_ptr<Fixture> fixture = [] {
    auto f = std::make_unique<Fixture>();
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench-print-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return f;
    platform::SetRoot(tmpl);
    const std::string font = platform::FindFontFile("DejaVu Sans");
    if (font.empty()) return f;
    // "MFP" writes to a file; "CHECK" to a simulated device that decodes the pages.
    if (!platform::InstallPrinter(u"MFP") ||
        !platform::SetPrinterPort(u"MFP", u"FILE:C:\\job.prn") ||
        !platform::InstallPrinter(u"CHECK") || !platform::SetPrinterPort(u"CHECK", u"DEVSIM:bp"))
      return f;
    auto device = std::make_shared<devsim::PrinterPort>();
    devsim::PrinterPortServer server("bp", device);
    if (!server.Start()) return f;
    for (int k = 0; k < kKinds; ++k) {
      PrinterDevMode& dm = f->dm[k];
      SetDefaultDevMode(&dm, u"MFP", 1);
      dm.dm.dmPaperSize = DMPAPER_A4;
      dm.dm.dmPrintQuality = 600;
      dm.dm.dmOrientation = k == kTextLandscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
      platform::PrintHostJob probe;
      if (!bench::PrintLinked(u"CHECK", dm, {}, &probe)) return f;
      const LONG w = LONG(probe.gdiInfo.ulHorzRes), h = LONG(probe.gdiInfo.ulVertRes);
      f->pages[k] = k == kPhoto ? bench::PhotoPage(w, h) : bench::TextPage(h, font);
      device->Clear();
      if (!bench::PrintLinked(u"CHECK", dm, {&f->pages[k]})) return f;
      std::vector<devsim::PrintedPage> got = device->Pages();
      if (got.size() != 1 || !got[0].decoded || device->ErrorCount()) return f;
      f->bitmaps[k] = std::move(got[0]);
    }
    server.Stop();
    f->ok = true;
    return f;
  }();
  return *fixture;
}

void Pipeline(benchmark::State& state) {
  const Fixture& f = Get();
  const int k = int(state.range(0));
  if (!f.ok) {
    state.SkipWithError("setup failed (font, printer or device)");
    return;
  }
  PrinterDevMode dm = f.dm[k];
  // The driver pauses half a second at the start of each document; that wait is no work of
  // the pipeline, so the platform clock runs a thousand times faster here.
  platform::SetClockScale(1000);
  platform::SetPortTimeout(0x7FFFFFFF);  // the device checks each document at real speed
  for (auto _ : state) {
    if (!bench::PrintLinked(u"MFP", dm, {&f.pages[k]})) {
      state.SkipWithError("the driver failed");
      break;
    }
  }
  platform::SetClockScale(1);
  platform::SetPortTimeout(platform::kDefaultPortTimeoutMs);
  state.counters["ppm"] = benchmark::Counter(60, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(kKindNames[k]);
}

// The same options as the device's stream: one plane, the page in one stripe, TPBON.
void JbigKit(benchmark::State& state) {
  const Fixture& f = Get();
  const int k = int(state.range(0));
  if (!f.ok) {
    state.SkipWithError("setup failed (font, printer or device)");
    return;
  }
  const devsim::PrintedPage& page = f.bitmaps[k];
  Bytes out;
  out.reserve(page.bits.size() / 4);
  for (auto _ : state) {
    bench::JbigKitCode(page.bits.data(), page.rowBytes, page.height, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ppm"] = benchmark::Counter(60, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["coded_bytes"] = double(out.size());
  state.SetLabel(kKindNames[k]);
}

BENCHMARK(Pipeline)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JbigKit)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::BestRateReporter reporter("ppm");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto rate = [&](const std::string& name) { return reporter.Best(name); };
  std::printf("\nA4 600 dpi, pages per minute:\n");
  std::printf("%-16s %14s %14s %8s\n", "page", "pipeline", "JBIG-KIT", "ratio");
  for (int k = 0; k < kKinds; ++k) {
    std::string arg = "/";
    arg += std::to_string(k);
    const double ours = rate("Pipeline" + arg);
    const double theirs = rate("JbigKit" + arg);
    std::printf("%-16s %14.1f %14.1f %8.2f\n", kKindNames[k], ours, theirs,
                theirs > 0 ? ours / theirs : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
