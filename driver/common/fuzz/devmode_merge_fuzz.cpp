// Feeds arbitrary bytes as a caller's settings record to the merge, the version
// copy and the paper checks that follow it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "drvcommon/devmode.h"
#include "drvcommon/tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the caller's bytes is caught.
  std::vector<uint8_t> record(data, data + size);
  PrinterDevMode working;
  SetDefaultDevMode(&working, u"fuzz", 1);
  const DEVMODEW* src = record.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(record.data());
  ValidateSetDevMode(&working, src, static_cast<DWORD>(record.size()));
  PaperFormat format;
  Lres_CalPaperFormat(&working.dm, working.dm.dmPaperSize, working.dm.dmPrintQuality,
                      working.dm.dmScale, &format);
  std::vector<uint8_t> out(size);
  if (size >= sizeof(DEVMODEW)) {
    std::memcpy(out.data(), &working, sizeof(DEVMODEW));
    ConvertDevmode(&working.dm, sizeof working, reinterpret_cast<DEVMODEW*>(out.data()),
                   static_cast<DWORD>(out.size()));
  }
  return 0;
}
