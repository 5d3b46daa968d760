// Sheets per minute of the driver's page features at A4 600 dpi: a 4-up and a 9-up sheet
// (every logical page rendered, collected and composed with dashed borders), a page with
// a JPEG overlay and a page with a repeated text watermark (both through the printer
// device context). Beside each, JBIG-KIT's encoder alone coding the sheet the device
// decoded. Then the overlay pipeline (kzCreateOverlayBMP, JPEG to a 1-bit A4 page at
// 600 dpi) against QImage doing the same (load, smooth scale, ordered dither to mono).
// Prints both ratios; with --benchmark_repetitions the best run of each.
#include <benchmark/benchmark.h>

extern "C" {
#include <jbig.h>
}

#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// After <cstdio>: the JPEG library's header needs FILE and size_t declared.
#include <jpeglib.h>

#include "bench/best_rate_reporter.h"
#include "bench/jbig_kit.h"
#include "bench/linked_driver.h"
#include "devsim/printer_port.h"
#include "drvcommon/devmode.h"
#include "drvcommon/overlay.h"
#include "platform/clock.h"
#include "platform/display_list.h"
#include "platform/engine_host.h"
#include "platform/print_host.h"
#include "platform/root.h"
#include "render/ddi.h"
#include "win/base.h"
#include "win/spooler.h"

namespace {

using platform::PageList;
using Bytes = std::vector<std::uint8_t>;

// Kind indexes every per-kind array in Fixture and kKindNames and is the benchmark argument;
// kKinds must stay last as the count.
enum Kind { kFourUp, kNineUp, kOverlay, kWatermark, kKinds };
const char* kKindNames[kKinds] = {"4-up sheet", "9-up sheet", "overlay page", "watermark page"};
const LONG kA4W = 4672, kA4H = 6752;  // the printable A4 page at 600 dpi

// Lines step by 1.2 times the size from three sizes down to one size above the bottom; with size
// 103 that is a step of 123 from y = 309. A grey block spans the middle half of the width and a
// tenth of the height below the centre.
PageList TextPage(LONG w, LONG h, const std::string& font, LONG size) {
  PageList page;
  const std::u16string line = u"The quick brown fox jumps over the lazy dog; pack my box.";
  for (LONG y = size * 3; y < h - size; y += size * 12 / 10)
    page.Text(font, size, line, size, y, 0);
  page.Rect({w / 4, h / 2, w * 3 / 4, h / 2 + h / 10}, 0x808080);
  return page;
}

// Zero-fills all n units and copies at most n - 1, so the result is always terminated and long
// input is cut; n must be at least 1.
void CopyWide(WCHAR* dst, size_t n, const std::u16string& s) {
  std::fill(dst, dst + n, 0);
  std::copy_n(s.begin(), std::min(s.size(), n - 1), dst);
}

// Writes a three-channel RGB JPEG with default settings: red ramps across, green down, and blue
// forms rings from the squared distance to the centre divided by 900, kept to its low byte.
// Returns false when the file cannot be opened or closed.
bool WriteJpeg(const std::string& file, int w, int h) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  info.image_width = static_cast<JDIMENSION>(w);
  info.image_height = static_cast<JDIMENSION>(h);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int dx = x - w / 2, dy = y - h / 2;
      row[size_t(x) * 3] = static_cast<JSAMPLE>((x * 255) / w);
      row[size_t(x) * 3 + 1] = static_cast<JSAMPLE>((y * 255) / h);
      row[size_t(x) * 3 + 2] = static_cast<JSAMPLE>(((dx * dx + dy * dy) / 900) & 0xFF);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(f) == 0;
}

// Everything the benchmarks share, kept per kind: the settings, the logical pages, pointers to
// those pages in job order and the one sheet the check device decoded.
struct Fixture {
  bool ok = false;
  PrinterDevMode dm[kKinds] = {};
  std::vector<PageList> pages[kKinds];
  std::vector<const PageList*> list[kKinds];  // the pages as a job takes them
  devsim::PrintedPage sheets[kKinds];
};

const Fixture& Get() {
  // Built on the first call only; each failed step returns the fixture with ok still false, which
  // every benchmark checks before running.
  static const std::unique_ptr<Fixture> fixture = [] {
    auto f = std::make_unique<Fixture>();
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench-features-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return f;
    platform::SetRoot(tmpl);
    const std::string font = platform::FindFontFile("DejaVu Sans");
    if (font.empty()) return f;
    // The imaging modules are copied into the spool driver directory under the host root; copy
    // errors are not checked here.
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof system);
    const std::filesystem::path dir =
        platform::HostPath(std::string(system) + "\\spool\\drivers\\x64\\3\\");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::create_directories(platform::HostPath("c:\\"), ec);
    std::filesystem::copy_file(MFP_LTKRN, dir / "Ltkrn15x.so", ec);
    std::filesystem::copy_file(MFP_LTFIL, dir / "Ltfil15x.so", ec);
    // The JPEG is written at the host path of c:\overlay.jpg, which both overlay benchmarks read.
    if (!WriteJpeg(platform::HostPath("c:\\overlay.jpg"), 1600, 1200)) return f;
    // MFP prints to a file port and is the one timed; CHECK sends to the in-process device server
    // named bf, so its output can be decoded and checked.
    if (!platform::InstallPrinter(u"MFP") ||
        !platform::SetPrinterPort(u"MFP", u"FILE:C:\\job.prn") ||
        !platform::InstallPrinter(u"CHECK") || !platform::SetPrinterPort(u"CHECK", u"DEVSIM:bf"))
      return f;
    auto device = std::make_shared<devsim::PrinterPort>();
    devsim::PrinterPortServer server("bf", device);
    if (!server.Start()) return f;
    for (int k = 0; k < kKinds; ++k) {
      PrinterDevMode& dm = f->dm[k];
      SetDefaultDevMode(&dm, u"MFP", 1);
      dm.dm.dmPaperSize = DMPAPER_A4;
      // Only the private settings differ by kind: an N-up count with borders, a JPEG background,
      // or a text watermark.
      if (k == kFourUp || k == kNineUp) {
        dm.priv.NUp = k == kFourUp ? 4 : 9;
        dm.priv.Border = 2;
      } else if (k == kOverlay) {
        dm.priv.WMType = 1;
        dm.priv.applySel = 1;
        CopyWide(dm.priv.BG.name, 260, u"c:\\overlay.jpg");
        dm.priv.BG.wBrightness = 2;
        dm.priv.BG.wResize = 2;
        dm.priv.BG.wPosition = 4;
      } else {
        dm.priv.WMType = 0;
        dm.priv.applySel = 1;
        WaterMarkBlock& m = dm.priv.WaterMark;
        CopyWide(m.Name, 128, u"draft");
        CopyWide(m.Text, 260, u"CONFIDENTIAL");
        CopyWide(m.FaceName, 32, u"DejaVu Sans");
        m.Density = 40;
        m.Size = 40;
        m.Angle = 45;
        m.Position = 1;
      }
      // A probe print with no pages fills gdiInfo, whose horizontal and vertical resolutions give
      // the printable page size for these settings; the logical pages are laid out at that size.
      platform::PrintHostJob probe;
      if (!bench::PrintLinked(u"CHECK", dm, {}, &probe)) return f;
      const LONG w = LONG(probe.gdiInfo.ulHorzRes), h = LONG(probe.gdiInfo.ulVertRes);
      const int n = k == kFourUp ? 4 : k == kNineUp ? 9 : 1;
      for (int i = 0; i < n; ++i)
        f->pages[k].push_back(TextPage(w, h, font, 83 / (n == 9 ? 3 : n == 4 ? 2 : 1) + 20));
      // Pointers are taken only after pages[k] is complete, since a later push could move its
      // elements.
      for (const PageList& p : f->pages[k]) f->list[k].push_back(&p);
      // Clearing first leaves only this job's output in Pages().
      device->Clear();
      if (!bench::PrintLinked(u"CHECK", dm, f->list[k])) return f;
      std::vector<devsim::PrintedPage> got = device->Pages();
      // Each kind must come back as exactly one decoded sheet with no device errors; for N-up
      // every logical page is composed onto that sheet.
      if (got.size() != 1 || !got[0].decoded || device->ErrorCount()) return f;
      // Kept for JbigKit, which codes this sheet's bits.
      f->sheets[k] = std::move(got[0]);
    }
    // The server is stopped once every kind is checked; the timed runs print only to MFP's file
    // port.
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
    state.SkipWithError("setup failed (font, printer, imaging modules or device)");
    return;
  }
  // A local copy of the settings, taken once outside the timed loop.
  PrinterDevMode dm = f.dm[k];
  // The driver's half-second pause at document start is no work: the clock runs fast.
  platform::SetClockScale(1000);
  for (auto _ : state)
    if (!bench::PrintLinked(u"MFP", dm, f.list[k])) {
      state.SkipWithError("the driver failed");
      break;
    }
  // The normal clock rate is restored after the loop, also when the loop stopped on an error.
  platform::SetClockScale(1);
  // A rate of 60 per iteration gives sheets per minute: at 200 ms an iteration, 60 × 5 = 300.
  state.counters["ppm"] = benchmark::Counter(60, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(kKindNames[k]);
}

void JbigKit(benchmark::State& state) {
  const Fixture& f = Get();
  const int k = int(state.range(0));
  if (!f.ok) {
    state.SkipWithError("setup failed (font, printer, imaging modules or device)");
    return;
  }
  const devsim::PrintedPage& page = f.sheets[k];
  // The output buffer is reused across iterations.
  Bytes out;
  for (auto _ : state) {
    // Codes the decoded sheet from its bits, bytes per row and height.
    bench::JbigKitCode(page.bits.data(), page.rowBytes, page.height, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ppm"] = benchmark::Counter(60, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(kKindNames[k]);
}

// The JPEG overlay to a 1-bit A4 page at 600 dpi, halftoned by the 16 x 16 matrix.
void OverlayPipeline(benchmark::State& state) {
  if (!Get().ok) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) {
    // Each iteration writes c:\target.bmp again from the JPEG; a result other than KZ_OK ends the
    // run as an error.
    if (kzCreateOverlayBMP(u"c:\\overlay.jpg", "c:\\target.bmp", kA4W, kA4H, 1, 1000, 4, 1,
                           &kThreshold16[0][0], 16, 16, 1, 2, 1, 0, 3, 0) != KZ_OK) {
      state.SkipWithError("kzCreateOverlayBMP failed");
      break;
    }
  }
  state.counters["ppm"] = benchmark::Counter(60, benchmark::Counter::kIsIterationInvariantRate);
}

// QImage doing the same: load, smooth scale to the page, ordered dither to mono, save.
void OverlayQImage(benchmark::State& state) {
  if (!Get().ok) {
    state.SkipWithError("setup failed");
    return;
  }
  // Paths are resolved to the host once, outside the loop.
  const QString in = QString::fromStdString(platform::HostPath("c:\\overlay.jpg"));
  const QString out = QString::fromStdString(platform::HostPath("c:\\qimage.bmp"));
  for (auto _ : state) {
    QImage picture(in);
    // Converting to grey before scaling means the smooth scale and the dither work on one channel.
    QImage page = picture.convertToFormat(QImage::Format_Grayscale8)
                      .scaled(kA4W, kA4H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::OrderedDither);
    // Saving is inside the loop so the file write is timed, as it is for kzCreateOverlayBMP.
    if (page.isNull() || !page.save(out, "BMP")) {
      state.SkipWithError("QImage failed");
      break;
    }
  }
  state.counters["ppm"] = benchmark::Counter(60, benchmark::Counter::kIsIterationInvariantRate);
}

// DenseRange gives one run per Kind, named Pipeline/0 to Pipeline/3, the names main looks up.
BENCHMARK(Pipeline)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JbigKit)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OverlayPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OverlayQImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The reporter keeps the best ppm of each benchmark across repetitions.
  bench::BestRateReporter reporter("ppm");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nA4 600 dpi, sheets per minute:\n");
  std::printf("%-16s %14s %14s %8s\n", "sheet", "driver", "JBIG-KIT", "ratio");
  for (int k = 0; k < kKinds; ++k) {
    std::string pipeline = "Pipeline/", jbig = "JbigKit/";
    pipeline.append(std::to_string(k));
    jbig.append(std::to_string(k));
    const double ours = reporter.Best(pipeline), theirs = reporter.Best(jbig);
    // A ratio of 0 stands for a JBIG-KIT rate that is missing or zero.
    std::printf("%-16s %14.1f %14.1f %8.3f\n", kKindNames[k], ours, theirs,
                theirs > 0 ? ours / theirs : 0.0);
  }
  const double ours = reporter.Best("OverlayPipeline"), theirs = reporter.Best("OverlayQImage");
  std::printf("\nJPEG overlay to a 1-bit A4 600 dpi page, pages per minute:\n");
  std::printf("%-16s %14.1f %14.1f %8.3f\n", "kzCreateOverlayBMP / QImage", ours, theirs,
              theirs > 0 ? ours / theirs : 0.0);
  benchmark::Shutdown();
  return 0;
}
