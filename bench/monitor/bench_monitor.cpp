// The language monitor and the status monitor's bitmap maker, each against a reference:
// - a two-page A4 600 dpi job of the graphics module (a text page and a photograph) passed
//   by the language monitor qv390blm, with the platform clock a thousand times faster (its
//   pauses all but vanish), in MB/s against memcpy of the same bytes: the module alone over
//   a port in memory that is always ready, and the job spooled to a printer on USB001, a
//   port of the simulated device, which answers the status at every gate and decodes the
//   pages (beside it the same job spooled to the device's port directly). With the real
//   clock: seconds per page through the monitor against the direct port.
// - CreateTextBMP of an A4 600 dpi page (the status monitor program started, the text drawn,
//   halftoned and written as BMP; and the same in this process) against FreeType alone
//   rendering the same turned text, at the size that gives the same width, into a 1-bit page.
// Prints the figures and their ratios (with --benchmark_repetitions the best run of each).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/print_pages.h"
#include "devsim/printer_port.h"
#include "drvcommon/devmode.h"
#include "drvcommon/paths.h"
#include "platform/clock.h"
#include "platform/display_list.h"
#include "platform/engine_host.h"
#include "platform/print_host.h"
#include "platform/root.h"
#include "statusmon/text_bmp.h"
#include "win/base.h"
#include "win/engine.h"
#include "win/profile.h"
#include "win/spooler.h"
#include "win/winsplp.h"

namespace {

using platform::PageList;
using Bytes = std::vector<std::uint8_t>;

constexpr int kPages = 2;
constexpr LONG kPageW = 4672, kPageH = 6752;  // the printable A4 page at 600 dpi
const char16_t kText[] = u"CONFIDENTIAL";

// The graphics module, loaded as the print host loads it, prints to FILE.
bool Print(PrinterDevMode& dm, const std::vector<const PageList*>& pages,
           platform::PrintHostJob* answer = nullptr) {
  platform::PrintHostJob job;
  job.modulePath = MFP_RQ77M0DR;
  job.printerName = u"FILE";
  job.devmode = &dm.dm;
  job.pages = pages;
  const bool ok = platform::PrintThroughDriver(job);
  if (answer) *answer = job;
  return ok;
}

// Spools the job as one document to `printer` in writes of 4096 bytes and waits until the
// spooler (and a monitor, if the printer has one) is done with it.
bool Spool(const std::u16string& printer, const Bytes& job) {
  HANDLE handle = nullptr;
  std::u16string name = printer;
  if (!OpenPrinterW(name.data(), &handle, nullptr)) return false;
  char16_t docName[] = u"bench";
  DOC_INFO_1W doc{docName, nullptr, nullptr};
  bool ok = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&doc)) != 0;
  for (size_t at = 0; ok && at < job.size(); at += 4096) {
    const DWORD n = DWORD(std::min<size_t>(4096, job.size() - at));
    DWORD written = 0;
    ok = WritePrinter(handle, const_cast<std::uint8_t*>(job.data()) + at, n, &written) &&
         written == n;
  }
  ok = EndDocPrinter(handle) && ok;
  ClosePrinter(handle);
  return ok && platform::WaitForPrinterIdle(printer, 0x7FFFFFFF);
}

struct Fixture {
  bool ok = false;
  std::string why, root;
  Bytes job;  // the graphics module's stream
  std::shared_ptr<devsim::PrinterPort> device;
  std::unique_ptr<devsim::PrinterPortServer> server;
  // CreateTextBMP
  std::string request, bmp, program, fontFile;
  long inkWidth = 0;  // of the bitmap's black dots
};

Fixture& Get() {
  static const std::unique_ptr<Fixture> fixture = [] {
    auto f = std::make_unique<Fixture>();
    auto fail = [&](const char* why) {
      f->why = why;
      return std::move(f);
    };
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench-monitor-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return fail("no temporary folder");
    platform::SetRoot(tmpl);
    f->root = tmpl;
    const std::string font = platform::FindFontFile("DejaVu Sans");
    if (font.empty()) return fail("no DejaVu Sans font");
    // FILE takes the graphics module's job; MONITOR goes through the language monitor to
    // USB001, a port of the simulated device; DIRECT goes to the device's port as it is.
    f->device = std::make_shared<devsim::PrinterPort>();
    f->server = std::make_unique<devsim::PrinterPortServer>("bm", f->device);
    if (!f->server->Start()) return fail("cannot serve the device");
    if (!platform::InstallPrinter(u"FILE") ||
        !platform::SetPrinterPort(u"FILE", u"FILE:C:\\job.prn") ||
        !platform::InstallPrinter(u"DIRECT") ||
        !platform::SetPrinterPort(u"DIRECT", u"DEVSIM:bm") ||
        !platform::AddPort(u"USB001", u"DEVSIM:bm") || !platform::InstallPrinter(u"MONITOR") ||
        !platform::SetPrinterPort(u"MONITOR", u"USB001") ||
        !platform::SetPrinterMonitor(u"MONITOR", MFP_QV390BLM))
      return fail("cannot install the printers");
    PrinterDevMode dm = {};
    SetDefaultDevMode(&dm, u"FILE", 1);
    dm.dm.dmPaperSize = DMPAPER_A4;
    dm.dm.dmPrintQuality = 600;
    platform::PrintHostJob probe;
    if (!Print(dm, {}, &probe)) return fail("the driver failed");
    const LONG w = LONG(probe.gdiInfo.ulHorzRes), h = LONG(probe.gdiInfo.ulVertRes);
    const PageList text = bench::TextPage(h, font), photo = bench::PhotoPage(w, h);
    platform::SetClockScale(1000);  // the driver's pause at the document's start
    const bool printed = Print(dm, {&text, &photo});
    platform::SetClockScale(1);
    if (!printed) return fail("the driver failed");
    std::ifstream in(platform::HostPath("C:\\job.prn"), std::ios::binary);
    f->job.assign(std::istreambuf_iterator<char>(in), {});
    if (f->job.empty()) return fail("no job written");

    // The request the graphics module writes for its soft path, and the program installed
    // where the module starts it.
    char request[MAX_PATH], bmp[MAX_PATH], program[MAX_PATH];
    if (!kzGetPathName(request, sizeof request, KZ_FILE_TEMP + 3) ||
        !kzGetPathName(bmp, sizeof bmp, KZ_FILE_TEMP) ||
        !kzGetPathName(program, sizeof program, KZ_DIR_KEEP | KZ_DIR_SYSTEM | KZ_FILE_SM_EXE))
      return fail("no paths");
    // 60 % darkness, DejaVu Sans, 72 points, bold, 45 degrees, the page, factor 1, density 4
    // of 7, a 16 x 16 matrix, 100 %, centred once.
    const std::string param = "||60|DejaVu Sans|72|1|45|" + std::to_string(kPageW) + "|" +
                              std::to_string(kPageH) + "|1|4|7|16|16|100|0|" + bmp;
    bool written = WritePrivateProfileStringA("Watermarks", "Text", "CONFIDENTIAL", request) &&
                   WritePrivateProfileStringA("Watermarks", "Param", param.c_str(), request);
    for (int j = 0; j < 16 && written; ++j) {
      std::string row;
      for (int i = 0; i < 16; ++i) row += "|" + std::to_string((j * 16 + i) * 37 % 256);
      written = WritePrivateProfileStringA("Watermarks", ("Table" + std::to_string(j)).c_str(),
                                           row.c_str(), request);
    }
    if (!written) return fail("cannot write the request");
    std::error_code ec;
    std::filesystem::copy_file(MFP_RQ77MXSM, platform::HostPath(program),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return fail("cannot install the status monitor program");
    f->request = request;
    f->bmp = bmp;
    f->program = program;
    f->fontFile = platform::FindFontFile("DejaVu Sans:bold");
    if (f->fontFile.empty()) return fail("no DejaVu Sans Bold font");
    if (SM_CreateTextBMPUsingIni(request) != 1) return fail("CreateTextBMP failed");
    std::ifstream made(platform::HostPath(bmp), std::ios::binary);
    const Bytes b((std::istreambuf_iterator<char>(made)), {});
    const size_t rowBytes = (kPageW + 31) / 32 * 4;
    if (b.size() != 62 + rowBytes * kPageH) return fail("the bitmap has the wrong size");
    long left = kPageW, right = -1;
    for (LONG y = 0; y < kPageH; ++y)
      for (LONG x = 0; x < kPageW; ++x)
        if (!((b[62 + size_t(y) * rowBytes + size_t(x / 8)] >> (7 - x % 8)) & 1)) {
          left = std::min<long>(left, x);
          right = std::max<long>(right, x);
        }
    f->inkWidth = right - left + 1;
    if (f->inkWidth <= 0) return fail("the bitmap is blank");
    f->ok = true;
    return f;
  }();
  return *fixture;
}

bool Ready(benchmark::State& state) {
  const Fixture& f = Get();
  if (!f.ok) state.SkipWithError(("setup failed: " + f.why).c_str());
  return f.ok;
}

// The job through `printer`; the device must decode both pages with no fault.
void PassJob(benchmark::State& state, const std::u16string& printer, double clockScale) {
  if (!Ready(state)) return;
  Fixture& f = Get();
  platform::SetClockScale(clockScale);
  platform::SetPortTimeout(0x7FFFFFFF);  // the device checks each document at real speed
  for (auto _ : state) {
    f.device->Clear();
    if (!Spool(printer, f.job)) {
      state.SkipWithError("spooling failed");
      break;
    }
    if (f.device->Pages().size() != kPages || f.device->ErrorCount() != 0) {
      state.SkipWithError("the device did not print the two pages");
      break;
    }
  }
  platform::SetClockScale(1);
  platform::SetPortTimeout(platform::kDefaultPortTimeoutMs);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.job.size()));
  state.counters["MBps"] =
      benchmark::Counter(double(f.job.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pages_per_s"] =
      benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
}

void MonitorScaledClock(benchmark::State& state) {
  PassJob(state, u"MONITOR", 1000);
}
void DirectScaledClock(benchmark::State& state) {
  PassJob(state, u"DIRECT", 1000);
}
void MonitorRealClock(benchmark::State& state) {
  PassJob(state, u"MONITOR", 1);
}
void DirectRealClock(benchmark::State& state) {
  PassJob(state, u"DIRECT", 1);
}

// The monitor module alone, as the spooler drives it (offers of at most 4096 bytes, the
// untaken rest offered again), over a port monitor that takes every byte into memory and
// answers every status query with "ready": the monitor's own cut, gate and reports.
struct MemoryPort {
  Bytes taken;
  int token = 0;
};
MemoryPort* g_port = nullptr;

MONITOR MemoryPortMonitor() {
  MONITOR m{};
  m.pfnOpenPort = [](LPWSTR, PHANDLE handle) -> BOOL {
    *handle = &g_port->token;
    return TRUE;
  };
  m.pfnStartDocPort = [](HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) -> BOOL { return TRUE; };
  m.pfnWritePort = [](HANDLE, LPBYTE buffer, DWORD size, LPDWORD written) -> BOOL {
    g_port->taken.insert(g_port->taken.end(), buffer, buffer + size);
    *written = size;
    return TRUE;
  };
  m.pfnReadPort = [](HANDLE, LPBYTE, DWORD, LPDWORD read) -> BOOL {
    *read = 0;
    return TRUE;
  };
  m.pfnEndDocPort = [](HANDLE) -> BOOL { return TRUE; };
  m.pfnClosePort = [](HANDLE) -> BOOL { return TRUE; };
  m.pfnGetPrinterDataFromPort = [](HANDLE, DWORD code, LPWSTR, LPWSTR, DWORD, LPWSTR out,
                                   DWORD outSize, LPDWORD returned) -> BOOL {
    *returned = 0;
    if (code == IOCTL_USBPRINT_VENDOR_SET_COMMAND) return TRUE;
    if (code != IOCTL_USBPRINT_VENDOR_GET_COMMAND) return FALSE;
    static const char kReady[] = "@PJL INFO STATUS CODE=10001";
    const DWORD n = std::min<DWORD>(outSize, sizeof kReady - 1);
    std::memcpy(out, kReady, n);
    *returned = n;
    return TRUE;
  };
  return m;
}

void MonitorAlone(benchmark::State& state) {
  if (!Ready(state)) return;
  const Fixture& f = Get();
  void* module = dlopen(MFP_QV390BLM, RTLD_NOW);
  auto init =
      module ? reinterpret_cast<PFN_INITIALIZE_MONITOR_EX>(dlsym(module, "InitializeMonitorEx"))
             : nullptr;
  MONITOR table{}, ports = MemoryPortMonitor();
  char16_t key[] = u"Monitors\\bench";
  if (!init || !init(key, &table)) {
    state.SkipWithError("cannot load the monitor module");
    if (module) dlclose(module);
    return;
  }
  MemoryPort port;
  port.taken.reserve(f.job.size());
  g_port = &port;
  char16_t portName[] = u"USB002", printer[] = u"MONITOR";
  HANDLE handle = nullptr;
  if (!table.pfnOpenPortEx(portName, printer, &handle, &ports)) {
    state.SkipWithError("the monitor refused the port");
    dlclose(module);
    return;
  }
  platform::SetClockScale(double(state.range(0)));
  DWORD jobId = 1;
  for (auto _ : state) {
    port.taken.clear();
    DOC_INFO_1W doc{};
    bool ok = table.pfnStartDocPort(handle, printer, jobId++, 2, reinterpret_cast<LPBYTE>(&doc));
    for (size_t at = 0, idle = 0; ok && at < f.job.size() && idle < 100;) {
      DWORD written = 0;
      const DWORD n = DWORD(std::min<size_t>(4096, f.job.size() - at));
      ok = table.pfnWritePort(handle, const_cast<std::uint8_t*>(f.job.data()) + at, n, &written);
      at += written;
      idle = written ? 0 : idle + 1;
    }
    ok = table.pfnEndDocPort(handle) && ok;
    if (!ok || port.taken != f.job) {
      state.SkipWithError("the monitor did not pass the job unchanged");
      break;
    }
  }
  platform::SetClockScale(1);
  table.pfnClosePort(handle);
  g_port = nullptr;
  dlclose(module);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.job.size()));
  state.counters["MBps"] =
      benchmark::Counter(double(f.job.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void Memcpy(benchmark::State& state) {
  if (!Ready(state)) return;
  const Fixture& f = Get();
  Bytes copy(f.job.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), f.job.data(), f.job.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.job.size()));
  state.counters["MBps"] =
      benchmark::Counter(double(f.job.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The graphics module's soft path: the program started with the request, as the module
// starts it, and waited for.
void CreateTextBmpProgram(benchmark::State& state) {
  if (!Ready(state)) return;
  const Fixture& f = Get();
  const std::string params = "CreateTextBMP \"" + f.request + "\"";
  for (auto _ : state) {
    DeleteFileA(f.bmp.c_str());
    if (kzShellExecute(f.program.c_str(), params.c_str()) != 1 ||
        GetFileAttributesA(f.bmp.c_str()) == INVALID_FILE_ATTRIBUTES) {
      state.SkipWithError("the program made no bitmap");
      break;
    }
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// The same request made in this process (no program start).
void CreateTextBmpInProcess(benchmark::State& state) {
  if (!Ready(state)) return;
  const Fixture& f = Get();
  for (auto _ : state) {
    if (SM_CreateTextBMPUsingIni(f.request.c_str()) != 1) {
      state.SkipWithError("CreateTextBMP failed");
      break;
    }
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// FreeType alone: the text in the bold face, turned 45 degrees and centred, rendered as
// 1-bit glyphs into a white 1-bit page. Answers the black dots' horizontal extent.
long RenderWithFreeType(FT_Face face, FT_UInt pixels, std::vector<BYTE>& page, size_t rowBytes) {
  page.assign(rowBytes * kPageH, 0);  // 1 = black
  FT_Set_Pixel_Sizes(face, 0, pixels);
  const double t = 45.0 * M_PI / 180.0;
  FT_Matrix turn = {FT_Fixed(std::cos(t) * 0x10000), FT_Fixed(-std::sin(t) * 0x10000),
                    FT_Fixed(std::sin(t) * 0x10000), FT_Fixed(std::cos(t) * 0x10000)};
  // The text's unturned advance, to centre it on the page.
  FT_Set_Transform(face, nullptr, nullptr);
  long advance = 0;
  for (const char16_t* c = kText; *c; ++c)
    if (FT_Load_Char(face, *c, FT_LOAD_DEFAULT) == 0) advance += face->glyph->advance.x;
  FT_Vector pen = {FT_Pos(kPageW * 64 / 2 - std::cos(t) * advance / 2),
                   FT_Pos(-kPageH * 64 / 2 - std::sin(t) * advance / 2)};
  long left = kPageW, right = -1;
  for (const char16_t* c = kText; *c; ++c) {
    FT_Set_Transform(face, &turn, &pen);
    if (FT_Load_Char(face, *c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    for (unsigned r = 0; r < bm.rows; ++r) {
      const long y = -g->bitmap_top + long(r);
      if (y < 0 || y >= kPageH) continue;
      const unsigned char* src = bm.buffer + long(r) * bm.pitch;
      for (unsigned i = 0; i < bm.width; ++i) {
        const long x = g->bitmap_left + long(i);
        if (x < 0 || x >= kPageW || !((src[i / 8] >> (7 - i % 8)) & 1)) continue;
        page[size_t(y) * rowBytes + size_t(x / 8)] |= BYTE(0x80 >> (x % 8));
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
    pen.x += g->advance.x;
    pen.y += g->advance.y;
  }
  return right - left + 1;
}

void FreeTypeTurnedText(benchmark::State& state) {
  if (!Ready(state)) return;
  const Fixture& f = Get();
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, f.fontFile.c_str(), 0, &face) != 0) {
    state.SkipWithError("FreeType cannot open the face");
    if (library) FT_Done_FreeType(library);
    return;
  }
  const size_t rowBytes = (kPageW + 31) / 32 * 4;
  std::vector<BYTE> page;
  // A glyph size whose turned text is as wide as the status monitor's.
  const long trial = RenderWithFreeType(face, 500, page, rowBytes);
  const FT_UInt pixels = FT_UInt(std::lround(500.0 * double(f.inkWidth) / double(trial)));
  long width = 0;
  for (auto _ : state) {
    width = RenderWithFreeType(face, pixels, page, rowBytes);
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ink_width"] = double(width);
  state.counters["ink_width_sm"] = double(f.inkWidth);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

BENCHMARK(MonitorAlone)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MonitorScaledClock)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(DirectScaledClock)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(MonitorRealClock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(DirectRealClock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(CreateTextBmpProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(CreateTextBmpInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(FreeTypeTurnedText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Console reporter that keeps the best value of every counter of every benchmark over its
// runs (with repetitions, the run least disturbed by other load).
class BestCounters : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      for (const auto& [name, counter] : r.counters) {
        const std::string benchmark =
            r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
        double& best = best_[benchmark][name];
        best = std::max(best, double(counter));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Best(const std::string& benchmark, const std::string& counter) const {
    auto b = best_.find(benchmark);
    if (b == best_.end()) return 0;
    auto c = b->second.find(counter);
    return c == b->second.end() ? 0 : c->second;
  }

 private:
  std::map<std::string, std::map<std::string, double>> best_;
};

double Ratio(double a, double b) {
  return b > 0 ? a / b : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BestCounters best;
  benchmark::RunSpecifiedBenchmarks(&best);
  Fixture& f = Get();
  std::printf("\nThe graphics module's two-page A4 600 dpi job (%zu bytes):\n", f.job.size());
  const double copy = best.Best("Memcpy", "MBps");
  const double alone = best.Best("MonitorAlone/1000", "MBps");
  const double aloneFast = best.Best("MonitorAlone/1000000", "MBps");
  const double monitor = best.Best("MonitorScaledClock", "MBps");
  const double direct = best.Best("DirectScaledClock", "MBps");
  std::printf("  memcpy of the job's bytes: %.0f MB/s\n", copy);
  std::printf(
      "  the monitor module alone (a port in memory that is always ready), clock x1000: "
      "%.1f MB/s, monitor / memcpy %.2e (clock x1000000: %.1f MB/s, %.2e)\n",
      alone, Ratio(alone, copy), aloneFast, Ratio(aloneFast, copy));
  std::printf(
      "  spooled to the simulated device, clock x1000: through the monitor %.2f MB/s, "
      "monitor / memcpy %.2e; direct port %.2f MB/s, monitor / direct %.2f\n",
      monitor, Ratio(monitor, copy), direct, Ratio(monitor, direct));
  const double monitorPps = best.Best("MonitorRealClock", "pages_per_s");
  const double directPps = best.Best("DirectRealClock", "pages_per_s");
  const double monitorSpp = Ratio(1, monitorPps), directSpp = Ratio(1, directPps);
  std::printf(
      "  real clock: through the monitor %.3f s/page, direct port %.3f s/page, "
      "ratio %.2f\n",
      monitorSpp, directSpp, Ratio(monitorSpp, directSpp));
  const double program = Ratio(1, best.Best("CreateTextBmpProgram", "pages_per_s"));
  const double inProcess = Ratio(1, best.Best("CreateTextBmpInProcess", "pages_per_s"));
  const double freeType = Ratio(1, best.Best("FreeTypeTurnedText", "pages_per_s"));
  std::printf("\nCreateTextBMP, A4 600 dpi page, 72-point text at 45 degrees:\n");
  std::printf(
      "  program (start, render, write) %.1f ms, in this process (render, write) %.1f ms, "
      "FreeType rendering alone %.1f ms\n",
      program * 1e3, inProcess * 1e3, freeType * 1e3);
  std::printf("    program / FreeType %.1f, in process / FreeType %.1f\n", Ratio(program, freeType),
              Ratio(inProcess, freeType));
  if (f.server) f.server->Stop();
  if (!f.root.empty()) std::filesystem::remove_all(f.root);
  benchmark::Shutdown();
  return 0;
}
