// One A4 page through the whole scan-to job, as a person's button starts it: Mervo's forms and
// progress window (drawn off screen), the scanner engine loaded from its file, the simulated MFP
// served over its socket in this process, the page saved as a TIFF file. Beside the job's time
// stands the time the device took to send the page (its first image read to its last), the pace
// a job could keep if the host cost nothing. 300 and 600 dpi; line art, grey and colour. The
// device's own settling waits (the lamp's and the window's, 1.5 s a page) are in the job's time.
//
// Prints, for the run of each page with the shortest job, the job's seconds, the device's seconds
// and their ratio, and the colour and grey jobs against the line-art job at the same resolution.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cool_tray_icon.h"
#include "devsim/catalogue.h"
#include "devsim/memory.h"
#include "devsim/scan_commands.h"
#include "logo_form.h"
#include "message_presenter.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "platform/usbscan.h"
#include "program_ini.h"
#include "program_entry.h"
#include "settings_form.h"
#include "ui_texts.h"
#include "win/base.h"
#include "win/profile.h"
#include "win/registry.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kModeNames[] = {"line art", "grey", "colour"};

// Message boxes are counted, never shown: a job that ends with one did not save its page.
class CountingPresenter : public mervo::MessagePresenter {
 public:
  void Present(QWidget*, const mervo::MessageBoxText& box) override {
    ++boxes;
    std::fprintf(stderr, "box: %s\n", box.text.c_str());
  }
  int boxes = 0;
};

// The device's image reads: when the page's first read began, when its last one ended, and the
// bytes they sent.
struct DeviceClock {
  std::atomic<Clock::rep> first{0}, last{0};
  std::atomic<std::uint64_t> bytes{0};
  void Reset() { first = last = 0, bytes = 0; }
  double Seconds() const {
    return std::chrono::duration<double>(Clock::duration(last - first)).count();
  }
};

// The program as a person has it: a root of its own, the program folder with its texts and the
// colour module, the engine registered, the simulated MFP (with a document feeder) served, and
// the forms made, the resident window gone to the tray.
class Desk {
 public:
  Desk() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-scan-job-XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    scratch_ = pattern;
    platform::SetRoot(scratch_ + "/root");
    const std::string program = scratch_ + "/program";
    std::filesystem::create_directories(program);
    std::filesystem::copy_file(MERVO_RC_INI, program + "/rc.ini");
    std::filesystem::copy_file(KZCMMS_PATH, program + "/libkzcmms.so");
    mervo::SetProgramFolder(program);
    auto presenter = std::make_unique<CountingPresenter>();
    presenter_ = presenter.get();
    mervo::SetPresenter(std::move(presenter));
    mervo::SetSystemTrayForTests(true);
    // The folder is not opened for anyone at the job's end.
    platform::shell::SetLaunchRecorder(
        [](const std::vector<std::string>&, const std::string&) { return 0; });
    // The feeder question after the page: no, the job ends with its one page.
    setenv("MERVO_ANSWER", "no", 1);
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Pellomar\\TWAIN", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    RegSetValueExA(key, "DLLPATH", 0, REG_SZ, reinterpret_cast<const BYTE*>(MARLO_PATH),
                   sizeof MARLO_PATH);
    RegCloseKey(key);
    for (std::uint16_t id : devsim::CatalogueProducts()) {
      device_ = devsim::MakeCatalogueDevice(id);
      if (device_->State().inquiry[62] & 0x74) break;
    }
    TimeImageReads();
    server_ = std::make_unique<platform::usbscan::SocketServer>(0, device_);
    if (!server_->Start()) return;
    forms_ = mervo::CreateForms({});
    forms_->logo->FConnectPending = 0;
    forms_->logo->show();
    forms_->logo->HideToTray();
    forms_->main->FormShow();
    ready_ = forms_->logo->FConnected.load() == 1;
  }
  ~Desk() {
    if (forms_) {
      forms_->logo->Exit1Click();
      forms_.reset();
    }
    if (server_) server_->Stop();
    mervo::SetPresenter(nullptr);
    platform::shell::SetLaunchRecorder(nullptr);
    std::error_code ec;
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_, ec);
  }

  bool Ready() const { return ready_; }

  // One sheet in the feeder, the entry's settings, the job run from its button. False when the
  // job did not save exactly one page, or showed a box.
  bool RunJob(int imageType, int dpi) {
    const std::string ini = mervo::ProgramIniPath();
    WritePrivateProfileStringA("0", "DName", "Bench", ini.c_str());
    const std::map<std::string, std::string> target = {{"ImageType", std::to_string(imageType)},
                                                       {"ScanSize", "0"},  // A4
                                                       {"Resolution", dpi == 600 ? "9" : "4"},
                                                       {"File", "2"},  // TIFF
                                                       {"FilePath", "c:\\Scans"}};
    for (const auto& [name, value] : target)
      WritePrivateProfileStringA("Bench", name.c_str(), value.c_str(), ini.c_str());
    {
      auto lock = device_->Lock();
      devsim::ScanStateOf(*device_).sheets = 1;
      device_->Extension<devsim::MemoryState>().accessories[0] = 1;  // the feeder is fitted
    }
    reads_.Reset();
    const int boxesBefore = presenter_->boxes;
    forms_->main->FuncCombox->setCurrentIndex(0);
    forms_->main->RunScanToJob();
    return presenter_->boxes == boxesBefore && CountAndClearScans() == 1;
  }

  double DeviceSeconds() const { return reads_.Seconds(); }
  double DeviceMegabytes() const { return static_cast<double>(reads_.bytes) / 1e6; }

 private:
  // The device's image read, timed from the page's first read to its last.
  void TimeImageReads() {
    devsim::Cdb read{};
    read[0] = devsim::kOpRead10;
    read[2] = devsim::kDataTypeImage;
    const devsim::CommandHandler* standard = device_->Registry().Find(read);
    auto run = standard->run;
    device_->Registry().RegisterRead(
        devsim::kDataTypeImage, [this, run](devsim::Device& device, devsim::Exchange& x) {
          const Clock::rep began = Clock::now().time_since_epoch().count();
          if (devsim::ScanStateOf(device).linesSent == 0) reads_.first = began;
          run(device, x);
          reads_.bytes += x.dataIn.size();
          reads_.last = Clock::now().time_since_epoch().count();
        });
  }
  int CountAndClearScans() {
    const std::filesystem::path folder = platform::HostPath("c:\\Scans");
    int files = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      files += entry.path().extension() == ".tif";
      std::filesystem::remove(entry.path(), ec);
    }
    return files;
  }

  std::string scratch_;
  CountingPresenter* presenter_ = nullptr;
  std::shared_ptr<devsim::Device> device_;
  std::unique_ptr<platform::usbscan::SocketServer> server_;
  std::unique_ptr<mervo::Forms> forms_;
  DeviceClock reads_;
  bool ready_ = false;
};

Desk* gDesk = nullptr;

void ScanToTiff(benchmark::State& state) {
  const int imageType = static_cast<int>(state.range(0));
  const int dpi = static_cast<int>(state.range(1));
  if (!gDesk || !gDesk->Ready()) {
    state.SkipWithError("the simulated MFP or Mervo's forms could not be set up");
    return;
  }
  double device = 0, megabytes = 0;
  for (auto _ : state) {
    if (!gDesk->RunJob(imageType, dpi)) {
      state.SkipWithError("the job did not save its page");
      return;
    }
    device += gDesk->DeviceSeconds();
    megabytes += gDesk->DeviceMegabytes();
  }
  state.counters["device_s"] = benchmark::Counter(device, benchmark::Counter::kAvgIterations);
  state.counters["device_MB"] = benchmark::Counter(megabytes, benchmark::Counter::kAvgIterations);
  state.SetLabel(std::to_string(dpi) + " dpi " + kModeNames[imageType]);
}

BENCHMARK(ScanToTiff)
    ->ArgsProduct({{0, 1, 2}, {300, 600}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Keeps, for each page, the run with the shortest job and that run's device time.
class ShortestJobReporter : public benchmark::ConsoleReporter {
 public:
  struct Best {
    double job = 0, device = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      const double job = r.GetAdjustedRealTime() / 1000.0;  // milliseconds to seconds
      auto counter = r.counters.find("device_s");
      Best& best = best_[r.run_name.args];
      if (best.job == 0 || job < best.job) {
        best.job = job;
        best.device = counter == r.counters.end() ? 0 : double(counter->second);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  Best Of(int imageType, int dpi) const {
    auto it = best_.find(std::to_string(imageType) + "/" + std::to_string(dpi));
    return it == best_.end() ? Best{} : it->second;
  }

 private:
  std::map<std::string, Best> best_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // The engine stays mapped for the program's life (its statics outlive an unload).
  if (!LoadLibraryA(MARLO_PATH)) return 1;
  ShortestJobReporter reporter;
  {
    Desk desk;
    gDesk = &desk;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    gDesk = nullptr;
  }
  std::printf("\nOne A4 page scanned to TIFF, button to file (the shortest job of each page):\n");
  std::printf("%-18s %10s %10s %8s %14s\n", "page", "job s", "device s", "job/dev", "job/line art");
  for (int dpi : {300, 600})
    for (int type : {0, 1, 2}) {
      const ShortestJobReporter::Best b = reporter.Of(type, dpi);
      const ShortestJobReporter::Best lineArt = reporter.Of(0, dpi);
      if (b.job == 0) continue;
      const std::string page = std::to_string(dpi) + " dpi " + kModeNames[type];
      std::printf("%-18s %10.2f %10.2f %8.2f %14.2f\n", page.c_str(), b.job, b.device,
                  b.device > 0 ? b.job / b.device : 0.0,
                  lineArt.job > 0 ? b.job / lineArt.job : 0.0);
    }
  return 0;
}
