// Jobs through the graphics driver linked into the benchmark, as the print host drives it.
#pragma once

#include <string>
#include <vector>

#include "drvcommon/devmode.h"
#include "platform/display_list.h"
#include "platform/print_host.h"
#include "render/ddi.h"

namespace bench {

inline platform::DriverEntries LinkedDriver() {
  platform::DriverEntries e;
  e.QueryDriverInfo = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvQueryDriverInfo));
  e.EnableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvEnableDriver));
  e.DisableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvDisableDriver));
  return e;
}

// One job of `pages` to `printer`; false when the driver failed. `answer` takes the job as
// the host ran it.
inline bool PrintLinked(const std::u16string& printer, PrinterDevMode& dm,
                        std::vector<const platform::PageList*> pages,
                        platform::PrintHostJob* answer = nullptr) {
  platform::PrintHostJob job;
  job.printerName = printer;
  job.devmode = &dm.dm;
  job.pages = std::move(pages);
  const bool ok = platform::PrintThroughEntries(LinkedDriver(), job);
  if (answer) *answer = job;
  return ok;
}

}  // namespace bench
