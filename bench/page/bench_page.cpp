// One colour A4 page through the scan-to job's page path, at 1200 dpi against 600 dpi: the
// scanner engine reading the simulated MFP (in this process, over its socket), the page bitmap,
// and the page saved as a PDF page, a TIFF and a JPEG file. Each run reports its time and the
// peak resident memory of the process while it ran (VmHWM, reset before the run), and how many
// bitmaps of the page that peak holds beyond what the process held before ("pages_held"). The
// summary gives, for each format, the time and the peak at 1200 dpi over those at 600 dpi (with
// --benchmark_repetitions the best run of each).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devsim/catalogue.h"
#include "device_session.h"
#include "job_host.h"
#include "job_settings.h"
#include "page_job.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "platform/usbscan.h"
#include "scan_to_job.h"
#include "ui_texts.h"
#include "win/base.h"

namespace {

using namespace mervo;

// A person who answers No to the question after the page and reads every box.
class QuietHost : public JobHost {
 public:
  void OpenProgress() override {}
  void ShowProgress() override {}
  void CloseProgress() override {}
  void EndProgress() override {}
  void ProgressStatus(const std::string&) override {}
  void ProgressPath(const std::string&) override {}
  void ProgressPercent(int) override {}
  void RedrawProgress() override {}
  bool HasProgress() const override { return false; }
  void ProgressSeconds(const std::string&) override {}
  void ProgressWarmUp(const std::string&, const std::string&, const std::string&) override {}
  void ProgressOnTop(bool) override {}
  bool CancelRequested() override { return false; }
  void ClearCancel() override {}
  void HoldResidentWindow(bool) override {}
  bool Ask(int) override { return false; }
  void Message(DeviceCode code, TextId text, bool isDeviceCode, MessageKind kind) override {
    box = ComposeDeviceMessage(code, text, isDeviceCode, kind).text;
  }
  void Present(const MessageBoxText& shown) override { box = shown.text; }
  void Pump() override {}
  std::string box;
};

// A field of this process's /proc status in KiB, or -1.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string want = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(want, 0) == 0) return std::strtol(line.c_str() + want.size(), nullptr, 10);
  return -1;
}

// Starts the peak resident memory afresh from what is resident now.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return bool(clear);
}

// The simulated MFP with an A4 flatbed, served in this process, and a device session bound to
// the scanner engine.
struct Bench {
  std::string scratch;
  std::shared_ptr<devsim::Device> device;
  std::unique_ptr<platform::usbscan::SocketServer> server;
  DeviceSession session;
  bool ready = false;

  Bench() {
    std::string folder = (std::filesystem::temp_directory_path() / "bench-page-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return;
    scratch = folder;
    platform::SetRoot(scratch + "/root");
    const std::string program = scratch + "/program";
    std::filesystem::create_directories(program);
    std::filesystem::copy_file(MERVO_RC_INI, program + "/rc.ini");
    SetProgramFolder(program);
    // The engine's settling waits (1.5 s a page) pass 20 times fast.
    platform::SetClockScale(20);
    for (std::uint16_t id : devsim::CatalogueProducts()) {
      device = devsim::MakeCatalogueDevice(id);
      const auto& inquiry = device->State().inquiry;
      if (!device->IsFax() && (inquiry[83] << 8 | inquiry[84]) >= 3508) break;  // an A4 flatbed
      device.reset();
    }
    if (!device) return;
    server = std::make_unique<platform::usbscan::SocketServer>(0, device);
    if (!server->Start() || !LoadLibraryA(MARLO_PATH) ||
        session.LoadEngine(MARLO_PATH) != EngineLoad::Loaded)
      return;
    session.ReadScannerAbility();
    session.Connected = 1;
    ready = true;
  }
  ~Bench() {
    session.UnloadEngine();
    if (server) server->Stop();
    std::error_code ec;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
  }
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

// range(0): dots per inch (600 or 1200); range(1): the entry's file format (0 PDF, 2 TIFF,
// 3 JPEG).
void ColourA4Page(benchmark::State& state) {
  Bench& bench = Shared();
  if (!bench.ready) {
    state.SkipWithError("no simulated MFP or scanner engine");
    return;
  }
  ScanToEntry entry;
  entry.imageType = 2;  // colour
  entry.scanSize = 0;   // A4
  entry.dpi = int(state.range(0));
  entry.fileFormat = int(state.range(1));
  entry.folder = "c:\\Scans";
  const std::string folder = platform::HostPath(entry.folder);
  QuietHost host;
  PageJob job;
  const long before = (ResetPeak(), StatusKiB("VmRSS"));
  for (auto _ : state) {
    const ScanToPages pages = ScanToJob(bench.session, host, job).Run(entry);
    if (pages.pages != 1) {
      state.SkipWithError(("page not saved: " + host.box).c_str());
      return;
    }
    state.PauseTiming();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    state.ResumeTiming();
  }
  const long peak = StatusKiB("VmHWM");
  // The page bitmap: A4 at the resolution, its width in 1/300 inch cut to whole pixels, rows of
  // three bytes a pixel.
  const double pixels = double(2481 * entry.dpi / 300) * double(3507 * entry.dpi / 300);
  const double pageKiB = pixels * 3 / 1024;
  state.counters["page_MiB"] = pageKiB / 1024;
  state.counters["peak_MiB"] = double(peak) / 1024;
  state.counters["pages_held"] = double(peak - before) / pageKiB;
}

// Keeps, for each run, its real time and peak, the least of each over repetitions.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      Best& best = best_[r.run_name.args];
      const double seconds = r.GetAdjustedRealTime() / 1000.0;  // reported in ms
      best.seconds = best.seconds == 0 ? seconds : std::min(best.seconds, seconds);
      const double peak = r.counters.at("peak_MiB");
      best.peak = best.peak == 0 ? peak : std::min(best.peak, peak);
      const double held = r.counters.at("pages_held");
      best.held = best.held == 0 ? held : std::min(best.held, held);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Summary() const {
    static const std::pair<int, const char*> kFormats[] = {{0, "PDF"}, {2, "TIFF"}, {3, "JPEG"}};
    std::printf("\ncolour A4 page, 1200 dpi against 600 dpi (best run of each):\n");
    for (const auto& [format, name] : kFormats) {
      const auto low = best_.find("600/" + std::to_string(format));
      const auto high = best_.find("1200/" + std::to_string(format));
      if (low == best_.end() || high == best_.end()) continue;
      std::printf(
          "%-5s 600 dpi %6.2f s %7.0f MiB peak (%.2f pages held)   1200 dpi %6.2f s %7.0f MiB "
          "peak (%.2f pages held)   time x%.2f, peak x%.2f\n",
          name, low->second.seconds, low->second.peak, low->second.held, high->second.seconds,
          high->second.peak, high->second.held, high->second.seconds / low->second.seconds,
          high->second.peak / low->second.peak);
    }
  }

 private:
  struct Best {
    double seconds = 0, peak = 0, held = 0;
  };
  std::map<std::string, Best> best_;
};

}  // namespace

BENCHMARK(ColourA4Page)
    ->ArgsProduct({{600, 1200}, {0, 2, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summary();
  benchmark::Shutdown();
  return 0;
}
