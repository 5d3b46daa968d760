// The copy job's hot paths on A4 pages scanned at 300 dpi, grey and colour:
// - composing 2-in-1 and 4-in-1 sheets with our layouts on the imaging toolkit (box-filter
//   resize, quarter turn, combine) beside QImage doing the same (smooth scale, 90-degree
//   turn, QPainter);
// - printing a page through a printer device context (the picture recorded and played into
//   the graphics module at 600 dpi, to a file port) beside the print host playing the same
//   page list.
// Prints sheets and pages per minute and the ratios (with --benchmark_repetitions the best
// run of each).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QTransform>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "bench/best_rate_reporter.h"
#include "copy_compose.h"
#include "copy_print.h"
#include "drvcommon/devmode.h"
#include "platform/clock.h"
#include "platform/display_list.h"
#include "platform/print_host.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/imagekit.h"
#include "win/printer_info.h"
#include "win/spooler.h"
#include "win/wingdi.h"

namespace {

constexpr LONG kW = 2480, kH = 3508;

// A scanned-looking page: gradients and stripes, grey (8) or colour (24).
IMGBITMAP Page(int bpp) {
  IMGBITMAP b{};
  ImgCreateBitmap(&b, IMG_MEMORY_CONVENTIONAL, kW, kH, bpp, IMG_ORDER_BGR, nullptr, 0, 0);
  ImgSetResolution(&b, 300, 300);
  for (LONG y = 0; y < kH; ++y) {
    BYTE* row = b.Data + size_t(b.BytesPerLine) * size_t(y);
    for (LONG x = 0; x < kW; ++x)
      for (int c = 0; c < bpp / 8; ++c)
        row[size_t(x) * size_t(bpp / 8) + size_t(c)] =
            static_cast<BYTE>(((x / 40 + y / 60) % 2 ? 230 : 40) + ((x + y + c * 50) % 25));
  }
  return b;
}

QImage ToQImage(const IMGBITMAP& b) {
  QImage::Format f = b.BitsPerPixel == 8 ? QImage::Format_Grayscale8 : QImage::Format_BGR888;
  return QImage(b.Data, b.Width, b.Height, b.BytesPerLine, f).copy();
}

const IMGBITMAP& Pages(int bpp) {
  static const IMGBITMAP grey = Page(8), colour = Page(24);
  return bpp == 8 ? grey : colour;
}

// range(0): 2 or 4 pages a sheet; range(1): 8 or 24 bits. Each scanned page is a fresh copy,
// as the job hands a new bitmap to each layout call.
void OurLayouts(benchmark::State& state) {
  const int n = int(state.range(0));
  const IMGBITMAP& source = Pages(int(state.range(1)));
  IMGBITMAP page{};
  for (auto _ : state) {
    mervo::CopySheet sheet;
    for (int i = 0; i < n; ++i) {
      ImgCopyBitmap(&page, &source);
      if (n == 2)
        mervo::ComposeTwoInOne(&sheet, &page);
      else
        mervo::ComposeFourInOne(&sheet, &page);
    }
    benchmark::DoNotOptimize(page.Data);
  }
  ImgFreeBitmap(&page);
  state.counters["per_min"] = benchmark::Counter(60, benchmark::Counter::kIsIterationInvariantRate);
}

void QImageLayouts(benchmark::State& state) {
  const int n = int(state.range(0));
  const QImage source = ToQImage(Pages(int(state.range(1))));
  for (auto _ : state) {
    QImage sheet(source.size(), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < n; ++i) {
      const QImage page = source.copy();
      if (n == 2) {
        const int half = kH / 2;
        const QImage turned = page.scaled(int(half * 0.95), int(kH * (float(half) / kW) * 0.95),
                                          Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .transformed(QTransform().rotate(90));
        painter.drawImage((kW - turned.width()) / 2, i * half + (half - turned.height()) / 2,
                          turned);
      } else {
        const QImage small = page.scaled(int(kW / 2 * 0.95), int(kH / 2 * 0.95),
                                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage((i % 2) * kW / 2 + 17, (i / 2) * kH / 2 + 17, small);
      }
    }
    painter.end();
    benchmark::DoNotOptimize(sheet.constBits());
  }
  state.counters["per_min"] = benchmark::Counter(60, benchmark::Counter::kIsIterationInvariantRate);
}

// The printer MFP on a file port, its graphics module loaded by path.
struct Printer {
  bool ok = false;
  PrinterDevMode dm = {};
  std::vector<BYTE> rows;  // the grey page, as the page list takes it
};

const Printer& GetPrinter() {
  static Printer* p = [] {
    auto* f = new Printer();
    const std::string root =
        (std::filesystem::temp_directory_path() / ("bench_copy_" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(root);
    platform::SetRoot(root);
    const std::string module = MFP_RQ77M0DR;
    f->ok = platform::InstallPrinter(u"MFP") &&
            platform::SetPrinterPort(u"MFP", u"FILE:C:\\copy.prn") &&
            platform::SetPrinterDriver(u"MFP", u"MFP driver",
                                       std::u16string(module.begin(), module.end()), u"");
    SetDefaultDevMode(&f->dm, u"MFP", 1);
    f->dm.dm.dmPaperSize = DMPAPER_A4;
    f->dm.dm.dmPrintQuality = 600;
    const IMGBITMAP& grey = Pages(8);
    f->rows.assign(grey.Data, grey.Data + grey.DataSize);
    return f;
  }();
  return *p;
}

void ThroughDeviceContext(benchmark::State& state) {
  const Printer& p = GetPrinter();
  if (!p.ok) {
    state.SkipWithError("printer setup failed");
    return;
  }
  platform::SetClockScale(1000);  // the driver's pause at each document start is no work
  mervo::CopyPrintJob job;
  job.printer = u"MFP";
  job.record.assign(reinterpret_cast<const BYTE*>(&p.dm),
                    reinterpret_cast<const BYTE*>(&p.dm) + sizeof p.dm);
  job.files = 1;
  job.scanDpi = 300;
  job.load = [](int, IMGBITMAP* b) { return ImgCopyBitmap(b, &Pages(8)) == IMG_SUCCESS; };
  for (auto _ : state)
    if (mervo::PrintCopyPages(job).pagesPrinted != 1) {
      state.SkipWithError("the page failed");
      break;
    }
  platform::SetClockScale(1);
  state.counters["per_min"] = benchmark::Counter(60, benchmark::Counter::kIsIterationInvariantRate);
}

void ThroughPrintHost(benchmark::State& state) {
  const Printer& p = GetPrinter();
  if (!p.ok) {
    state.SkipWithError("printer setup failed");
    return;
  }
  platform::SetClockScale(1000);
  platform::PrintHostJob job;
  job.modulePath = MFP_RQ77M0DR;
  job.printerName = u"MFP";
  job.devmode = &p.dm.dm;
  // The page at the size the device context gives it: 300 dpi scanned, 600 dpi printed.
  platform::PageList page;
  page.Image({0, 0, 2 * kW, 2 * kH}, kW, kH, 8, p.rows, HALFTONE);
  job.pages = {&page};
  for (auto _ : state)
    if (!platform::PrintThroughDriver(job)) {
      state.SkipWithError("the driver failed");
      break;
    }
  platform::SetClockScale(1);
  state.counters["per_min"] = benchmark::Counter(60, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(OurLayouts)->ArgsProduct({{2, 4}, {8, 24}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(QImageLayouts)
    ->ArgsProduct({{2, 4}, {8, 24}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ThroughDeviceContext)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ThroughPrintHost)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::BestRateReporter sheets("per_min");
  benchmark::RunSpecifiedBenchmarks(&sheets);
  std::printf("\nA4 300 dpi pages composed, sheets per minute:\n");
  std::printf("%-14s %12s %12s %8s\n", "layout", "ours", "QImage", "ratio");
  for (int n : {2, 4})
    for (int bpp : {8, 24}) {
      const std::string args = std::to_string(n) + "/" + std::to_string(bpp);
      const double ours = sheets.Best("OurLayouts/" + args),
                   qt = sheets.Best("QImageLayouts/" + args);
      std::printf("%d-in-1 %-7s %12.1f %12.1f %8.2f\n", n, bpp == 8 ? "grey" : "colour", ours, qt,
                  qt > 0 ? ours / qt : 0.0);
    }
  const double dc = sheets.Best("ThroughDeviceContext"), host = sheets.Best("ThroughPrintHost");
  std::printf("\nA4 grey page at 600 dpi to a file port, pages per minute:\n");
  std::printf("%-14s %12s %12s %8s\n", "", "DC", "print host", "ratio");
  std::printf("%-14s %12.1f %12.1f %8.2f\n", "page file", dc, host, host > 0 ? dc / host : 0.0);
  return 0;
}
