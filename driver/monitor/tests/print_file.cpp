// Test helper standing in for a second application that prints: sends a print stream file to a
// printer whose jobs go through the language monitor module, in a process of its own, and waits
// until the job is done. The root and the clock's speed come from MFP_ROOT and MFP_CLOCK_SCALE.
//   lm_print_file <printer> <language monitor module> <stream file>
// Prints the job id; exit code 0 when the job went through, 1 when it could not be printed.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/system.h"
#include "win/base.h"
#include "win/spooler.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <printer> <language monitor module> <stream file>\n", argv[0]);
    return 2;
  }
  const std::string narrow = argv[1];
  std::u16string printer(narrow.begin(), narrow.end());
  platform::SetWindowsVersion(10, 0, 19045, VER_PLATFORM_WIN32_NT);
  // The device checks each document at real speed: its answer may take long on a fast clock.
  platform::SetPortTimeout(0x7FFFFFFF);
  if (!platform::SetPrinterMonitor(printer, argv[2])) return 1;
  std::ifstream in(argv[3], std::ios::binary);
  const std::vector<BYTE> data((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  HANDLE handle = nullptr;
  if (data.empty() || !OpenPrinterW(printer.data(), &handle, nullptr)) return 1;
  char16_t docName[] = u"second process";
  DOC_INFO_1W doc{docName, nullptr, nullptr};
  const DWORD job = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&doc));
  bool ok = job != 0;
  for (std::size_t at = 0; ok && at < data.size(); at += 4096) {
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(4096, data.size() - at));
    DWORD written = 0;
    ok = WritePrinter(handle, const_cast<BYTE*>(data.data()) + at, n, &written) && written == n;
  }
  ok = EndDocPrinter(handle) && ok;
  ClosePrinter(handle);
  std::printf("%u\n", unsigned(job));
  std::fflush(stdout);
  return ok && platform::WaitForPrinterIdle(printer, 0xFFFFFFFF) ? 0 : 1;
}
