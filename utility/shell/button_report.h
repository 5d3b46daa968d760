// The MFP's panel reports and the commands they turn into.
//
// A report is 3 bytes: report id (skipped), then byte 1 = kind (high nibble) and event (low),
// byte 2 = sub-event (high) and choice (low). Kind 1 asks for the application list, kind 2 says
// fax pages wait; every other kind is a panel event: event 0 with sub-event 1 opens the scan
// configuration, with sub-event 2 scans to the line chosen on the LCD; event 2 asks for the
// list checksum; event 4 cancels the running job.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace mervo {

// WM_USER + 2000: LParam a DeviceCommand, WParam its argument; always posted.
inline constexpr UINT WM_DEVICE_COMMAND = 0x0BD0;

enum DeviceCommand : LPARAM {
  dcExit = 0,
  dcScanToEntry = 1,
  dcShowConfiguration = 2,
  dcCancelJob = 3,
  dcLaunchEntry = 4,
  dcFaxSentNotice = 5,
  dcFaxReceivedNotice = 6,
};

struct DeviceButtonReport {
  std::uint8_t kind = 0;
  std::uint8_t subEvent = 0;
  std::uint8_t event = 0;
  std::uint8_t choice = 0;
};

DeviceButtonReport DecodeReport(std::uint8_t byte1, std::uint8_t byte2);

enum class ReportAction {
  None,
  TakeFaxPages,
  SendList,
  ShowConfiguration,
  ScanToChosenLine,
  SendChecksum,
  CancelJob,
};
ReportAction ActionOf(const DeviceButtonReport& report);

// The entry that a chosen LCD line shows (the document application is listed first).
int ChosenLineToEntry(int line, bool documentAppPresent);

}  // namespace mervo
