// Peak resident memory of mfp-devsim while its printer port takes one print job of many
// A4 600-dpi pages through the graphics driver: the program checks and decodes every page
// and keeps only the last few. Prints the peak (VmHWM) after a job of 100 pages and after
// one of 1,000, their ratio (1.0 is flat), and what keeping every decoded page would hold.
//
//   bench_devsim_memory [pages]      (default 1000)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devsim/program_launch.h"
#include "drvcommon/devmode.h"
#include "platform/clock.h"
#include "platform/display_list.h"
#include "platform/print_host.h"
#include "platform/root.h"
#include "render/ddi.h"
#include "win/base.h"
#include "win/spooler.h"

namespace {

platform::DriverEntries Entries() {
  platform::DriverEntries e;
  e.QueryDriverInfo = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvQueryDriverInfo));
  e.EnableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvEnableDriver));
  e.DisableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvDisableDriver));
  return e;
}

// A field of the program's /proc status in KiB, or -1.
long StatusKiB(pid_t pid, const char* field) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::FILE* f = std::fopen(path.c_str(), "r");
  long kib = -1;
  char line[256];
  const std::string want = std::string(field) + ":";
  while (f && std::fgets(line, sizeof line, f))
    if (std::string(line).rfind(want, 0) == 0) kib = std::strtol(line + want.size(), nullptr, 10);
  if (f) std::fclose(f);
  return kib;
}

struct Run {
  bool ok = false;
  long peakKiB = -1;
  double seconds = 0;
};

// One job of `count` copies of `page` through a fresh mfp-devsim.
Run PrintJob(const std::string& root, int count, const platform::PageList& page,
             PrinterDevMode& dm) {
  Run run;
  pid_t pid = -1;
  const devsim::LaunchedProgram launched = devsim::LaunchProgram(
      MFP_DEVSIM_PROGRAM, root, {"--printer", "mem", "--keep-pages", "4"}, &pid);
  if (launched.readyLine.empty()) return run;
  platform::PrintHostJob job;
  job.printerName = u"MEM";
  job.devmode = &dm.dm;
  job.pages.assign(static_cast<std::size_t>(count), &page);
  const auto start = std::chrono::steady_clock::now();
  run.ok = platform::PrintThroughEntries(Entries(), job) != FALSE;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = StatusKiB(pid, "VmHWM");
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (pages < 1) return 2;
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-devsim-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  platform::SetRoot(tmpl);
  // The driver pauses at the start of each document; the device answers at its own speed.
  platform::SetClockScale(1000);
  platform::SetPortTimeout(0x7FFFFFFF);
  const std::string font = platform::FindFontFile("DejaVu Sans");
  if (font.empty() || !platform::InstallPrinter(u"MEM") ||
      !platform::SetPrinterPort(u"MEM", u"DEVSIM:mem")) {
    std::fprintf(stderr, "setup failed (font or printer)\n");
    return 1;
  }
  PrinterDevMode dm = {};
  SetDefaultDevMode(&dm, u"MEM", 1);
  dm.dm.dmPaperSize = DMPAPER_A4;
  dm.dm.dmPrintQuality = 600;
  // Lines of 10-point text down an A4 page at 600 dpi.
  platform::PageList page;
  const std::u16string line =
      u"The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs.";
  for (LONG y = 300; y < 6800; y += 100) page.Text(font, 83, line, 250, y, 0);

  const int small = pages >= 10 ? pages / 10 : 1;
  const Run a = PrintJob(tmpl, small, page, dm);
  const Run b = PrintJob(tmpl, pages, page, dm);
  std::filesystem::remove_all(tmpl);
  if (!a.ok || !b.ok || a.peakKiB <= 0 || b.peakKiB <= 0) {
    std::fprintf(stderr, "a job failed (%d %ld, %d %ld; last error %u)\n", a.ok, a.peakKiB, b.ok,
                 b.peakKiB, static_cast<unsigned>(GetLastError()));
    return 1;
  }
  // A4 at 600 dpi: 4960 x 7016 dots, one bit each.
  const double pageMiB = 4960.0 / 8 * 7016 / (1 << 20);
  std::printf("mfp-devsim peak resident memory, one print job of A4 600-dpi text pages:\n");
  std::printf("%8d pages: %8.1f MiB  (%.1f s)\n", small, a.peakKiB / 1024.0, a.seconds);
  std::printf("%8d pages: %8.1f MiB  (%.1f s)\n", pages, b.peakKiB / 1024.0, b.seconds);
  std::printf("ratio %d/%d pages: %.2f (1.00 is flat)\n", pages, small,
              double(b.peakKiB) / double(a.peakKiB));
  std::printf("every decoded page kept would hold %.0f MiB\n", pages * pageMiB);
  return 0;
}
