// TPollingThread: the utility's one device thread.
//
// It looks for the MFP among the present HID interfaces (the vendor and product pairs of the
// scanner key), connects the scanner engine again when it finds it, reads the LCD limits, and
// then blocks on 3-byte input reports until a read fails (the device is gone). Every step that
// touches the engine, a control, a message box or the program ini is handed to the resident
// window's thread (TLogoForm::RunOnUi) while this thread waits. Waits go through the platform
// clock; Exit ends a blocked read with CancelIoEx.
//
// Each report goes to HandleButtonReport: panel events become WM_DEVICE_COMMAND for TMainForm,
// list checksum and list requests are answered with the record of app_list_record.h.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_list_record.h"
#include "button_report.h"
#include "scanner/device_records.h"
#include "win/types.h"

namespace mervo {

class TLogoForm;

// The registry's three vendor/product pairs as read (VID, PID, VID1, PID1, VID2, PID2); the
// index of the first pair matching the ids, or -1. An empty value keeps the number last read
// for its field in this pass (0 at its start); a value that is no hex number matches nothing.
int MatchRegistryPair(const std::array<std::string, 6>& values, std::uint16_t vendorId,
                      std::uint16_t productId);

class TPollingThread {
 public:
  explicit TPollingThread(TLogoForm* logo);
  ~TPollingThread();
  void Start();
  // Wakes every wait and cancels a blocked read; Join waits up to `ms` real milliseconds.
  void RequestStop();
  bool Join(int ms);

  // Called on the resident window's thread for each report (bytes 1 and 2).
  void HandleButtonReport(std::uint8_t byte1, std::uint8_t byte2);

  DeviceButtonReport FReport;
  std::uint32_t FListChecksum = 0;
  std::uint32_t FListCount = 0;
  LcdListRecord FListRecord;
  bool FListBuilt = false;
  std::string FEntry3Name;
  LcdInformation FLcdInfo{};
  // Tick counts at which HID interfaces were opened during the search (the first 64).
  std::vector<std::uint64_t> OpenTicksCopy() {
    std::lock_guard lock(mutex_);
    return OpenTicks;
  }
  std::atomic<int> Passes{0};

 private:
  void Execute();
  void PollDeviceOnce();
  void ScanDevicesOnce();
  void ReadButtonReports();
  void Wait(std::uint32_t ms);
  bool Running() const;
  void ReadEntry3();

  TLogoForm* logo_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<HANDLE> reportHandle_{nullptr};
  HANDLE enumHandle_ = nullptr;
  bool devicePresent_ = false;
  std::vector<std::uint64_t> OpenTicks;
};

}  // namespace mervo
