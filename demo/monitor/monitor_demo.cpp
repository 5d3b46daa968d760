// Prints through the language monitor to a printer port that mfp-devsim serves in its own
// process, while the status monitor runs in a third: the test page (the device's status
// script decides what it reports), then a 3-page manual duplex job. The printer is "MFP" on
// port USB001 of the root in MFP_ROOT; every change of the spooler's printer status and of
// the report in RQ77Mx.ini is printed while the jobs go through. The status monitor rq77mxsm
// built beside it is installed where the language monitor starts it, the root's
// System32\RQ77MxSM.exe, unless a program is there already; when the jobs are done its
// uninstall ends the status monitors the language monitor started.
//   monitor-demo <graphics module> <language monitor module> <devsim printer port name>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "drvcommon/devmode.h"
#include "drvcommon/paths.h"
#include "platform/command_line.h"
#include "platform/display_list.h"
#include "platform/engine_host.h"
#include "platform/print_host.h"
#include "platform/root.h"
#include "platform/system.h"
#include "win/base.h"
#include "win/printer_info.h"
#include "win/profile.h"
#include "win/spooler.h"

namespace {

constexpr SHORT kManualDuplex = 170;  // the driver's private duplex mode

platform::PageList TestPage(LONG w, LONG h, const std::string& font) {
  platform::PageList page;
  const LONG m = 150;
  page.Rect({m, m, w - m, m + 6}, 0);
  page.Rect({m, h - m - 6, w - m, h - m}, 0);
  page.Rect({m, m, m + 6, h - m}, 0);
  page.Rect({w - m - 6, m, w - m, h - m}, 0);
  if (!font.empty()) {
    page.Text(font, 120, u"Test page", m + 100, m + 250, 0);
    page.Text(font, 60, u"Printed through the language monitor to USB001", m + 100, m + 400, 0);
  }
  for (LONG i = 0; i < 8; ++i)
    page.Line(m + 100, m + 600 + 60 * i, w - m - 100, m + 600 + 60 * i, 0, 1 + i);
  for (LONG i = 0; i <= 10; ++i) {
    const BYTE g = static_cast<BYTE>(255 - i * 25);
    page.Rect({m + 100 + i * 200, m + 1200, m + 300 + i * 200, m + 1600},
              DWORD(g) | DWORD(g) << 8 | DWORD(g) << 16);
  }
  return page;
}

platform::PageList NumberedPage(LONG w, LONG h, const std::string& font, int number) {
  platform::PageList page;
  page.Rect({40, 40, w - 40, 52}, 0);
  page.Rect({40, h - 52, w - 40, h - 40}, 0);
  if (!font.empty()) {
    const std::string text = std::to_string(number);
    page.Text(font, h / 3, std::u16string(text.begin(), text.end()), w / 2 - h / 10, h / 2 + h / 8,
              0);
    page.Text(font, 90, u"Manual duplex job", 120, 200, 0x303030);
  }
  return page;
}

const char* StatusName(DWORD status) {
  switch (status) {
    case 0:
      return "ready";
    case PRINTER_STATUS_PAPER_OUT:
      return "paper out";
    case PRINTER_STATUS_PAPER_JAM:
      return "paper jam";
    case PRINTER_STATUS_PAPER_PROBLEM:
      return "paper problem";
    case PRINTER_STATUS_WAITING:
      return "waiting";
    case PRINTER_STATUS_PRINTING:
      return "printing";
    default:
      return "other";
  }
}

DWORD SpoolerStatus() {
  HANDLE printer = nullptr;
  char16_t name[] = u"MFP";
  if (!OpenPrinterW(name, &printer, nullptr)) return 0;
  std::vector<BYTE> block(8192);
  DWORD needed = 0;
  PRINTER_INFO_2W info{};
  if (GetPrinterW(printer, 2, block.data(), DWORD(block.size()), &needed))
    std::memcpy(&info, block.data(), sizeof info);
  ClosePrinter(printer);
  return info.Status;
}

// Waits for the job to go through, printing each change of what the spooler and the
// language monitor's report say. False when it did not end within two minutes.
bool Watch(const char* label) {
  char ini[MAX_PATH] = {};
  kzGetPathName(ini, sizeof ini, KZ_FILE_SHARED_INI);
  std::string last;
  const DWORD start = GetTickCount();
  for (;;) {
    const bool idle = platform::WaitForPrinterIdle(u"MFP", 100);
    const DWORD spooler = SpoolerStatus();
    const unsigned long pair = GetPrivateProfileIntA("Printer Information", "Status", 0, ini);
    const unsigned message = GetPrivateProfileIntA("Printer Information", "Message", 0, ini);
    char line[160];
    std::snprintf(line, sizeof line,
                  "  %s: spooler status 0x%lx (%s); reported status %lu, detail %lu (message %u)",
                  label, static_cast<unsigned long>(spooler), StatusName(spooler), pair & 0xFFFF,
                  pair >> 16, message);
    if (line != last) {
      std::printf("%5.1f s %s\n", (GetTickCount() - start) / 1000.0, line);
      std::fflush(stdout);
      last = line;
    }
    if (idle) return true;
    if (GetTickCount() - start > 120000) return false;
  }
}

bool Print(const std::string& module, PrinterDevMode& dm, const char* label,
           const std::vector<platform::PageList>& pages) {
  platform::PrintHostJob job;
  job.modulePath = module;
  job.printerName = u"MFP";
  job.devmode = &dm.dm;
  job.docName = std::u16string(label, label + std::strlen(label));
  for (const platform::PageList& p : pages) job.pages.push_back(&p);
  if (!platform::PrintThroughDriver(job)) {
    std::fprintf(stderr, "%s: printing failed (error %u)\n", label, GetLastError());
    return false;
  }
  std::printf("%s: spooled %zu page(s)\n", label, pages.size());
  if (!Watch(label)) {
    std::fprintf(stderr, "%s: the job did not go through\n", label);
    return false;
  }
  return true;
}

// The test page, then the 3-page manual duplex job; false when one of them failed.
bool PrintJobs(const std::string& module) {
  const std::string font = platform::FindFontFile("DejaVu Sans");
  PrinterDevMode dm = {};
  SetDefaultDevMode(&dm, u"MFP", 1);
  dm.dm.dmPaperSize = DMPAPER_A4;
  dm.dm.dmPrintQuality = 600;
  platform::PrintHostJob probe;  // an empty job answers the page size
  probe.modulePath = module;
  probe.printerName = u"MFP";
  probe.devmode = &dm.dm;
  if (!platform::PrintThroughDriver(probe) || !platform::WaitForPrinterIdle(u"MFP", 60000)) {
    std::fprintf(stderr, "the driver refused the job (error %u)\n", GetLastError());
    return false;
  }
  const LONG w = static_cast<LONG>(probe.gdiInfo.ulHorzRes);
  const LONG h = static_cast<LONG>(probe.gdiInfo.ulVertRes);
  if (!Print(module, dm, "test page", {TestPage(w, h, font)})) return false;
  dm.priv.DuplexMode = kManualDuplex;
  std::vector<platform::PageList> pages;
  for (int n = 1; n <= 3; ++n) pages.push_back(NumberedPage(w, h, font, n));
  return Print(module, dm, "manual duplex", pages);
}

// The status monitor's program where the language monitor starts it: the one built beside this
// program, unless one is installed there already. False when it could not be put there.
bool InstallStatusMonitor() {
  const std::filesystem::path installed =
      platform::HostPath(platform::SystemDirectory() + "\\RQ77MxSM.exe");
  std::error_code ec;
  if (std::filesystem::exists(installed, ec)) return true;
  std::filesystem::create_directories(installed.parent_path(), ec);
  std::filesystem::copy_file(MFP_RQ77MXSM, installed, ec);
  if (ec) {
    std::fprintf(stderr, "cannot install the status monitor: %s\n", ec.message().c_str());
    return false;
  }
  std::printf("status monitor installed: %s\n", installed.c_str());
  return true;
}

// Runs the installed status monitor's uninstall, which ends every status monitor of the root
// (one still starting too) and answers once none runs.
void EndStatusMonitors() {
  const std::string command = platform::SystemDirectory() + "\\RQ77MxSM.exe uninstall";
  HANDLE process = platform::StartProgram(command);
  if (!process) return;
  WaitForSingleObject(process, 60000);
  CloseHandle(process);
}

}  // namespace

int main(int argc, char** argv) {
  platform::FailWritesPastSizeLimit();  // a write past a file-size limit fails with its reason
  if (argc != 4 || !std::getenv("MFP_ROOT")) {
    std::fprintf(stderr,
                 "usage: MFP_ROOT=<root> %s <graphics module> <language monitor> <port name>\n",
                 argv[0]);
    return 2;
  }
  const std::string module = std::filesystem::absolute(argv[1]).string();
  const std::string monitor = std::filesystem::absolute(argv[2]).string();
  const std::string port = argv[3];
  if (!platform::InstallPrinter(u"MFP") ||
      !platform::AddPort(u"USB001", u"DEVSIM:" + std::u16string(port.begin(), port.end())) ||
      !platform::SetPrinterPort(u"MFP", u"USB001") ||
      !platform::SetPrinterMonitor(u"MFP", monitor)) {
    std::fprintf(stderr, "cannot set up the printer on USB001 (error %u)\n", GetLastError());
    return 1;
  }
  if (!InstallStatusMonitor()) return 1;
  const bool done = PrintJobs(module);
  EndStatusMonitors();
  return done ? 0 : 1;
}
