// The front panel of the simulated MFP as the host sees it: a HID device with the MFP's vendor
// and product ids whose 3-byte input reports (report id 0, then two bytes) tell what the user
// did on the panel. It is gone while the MFP is unplugged.
//
// The panel also asks for the application list by itself: when the host sends a list checksum
// (SEND(10) 0xC1 qualifier 0) unlike the checksum of the list the device holds, the panel
// queues a list request (10 00).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "devsim/device.h"
#include "platform/hid.h"

namespace devsim {

// Report bytes of the panel's own requests.
inline constexpr std::uint8_t kReportListRequest = 0x10;

// The queue of the panel's reports, kept with the device (Device::Extension).
struct PanelReports {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<std::uint8_t>> queue;
  // Queues 00 b1 b2 and wakes a waiting reader.
  void Push(std::uint8_t b1, std::uint8_t b2);
};

class HidPanel : public platform::hid::ReportDevice {
 public:
  explicit HidPanel(std::shared_ptr<Device> device);

  // What the user does on the panel: queues the report 00 b1 b2.
  void Report(std::uint8_t b1, std::uint8_t b2);
  // Reports not read yet.
  std::size_t Pending();
  // Unplugs or replugs the MFP (scanner and panel) and wakes the panel's readers.
  void Unplug();
  void Replug();
  Device& Mfp() { return *device_; }

  // platform::hid::ReportDevice
  platform::hid::Identity DeviceIdentity() override;
  bool Present() override;
  platform::hid::ReadResult ReadReport(std::vector<std::uint8_t>* report,
                                       std::chrono::steady_clock::time_point deadline) override;
  void Unread(std::vector<std::uint8_t> report) override;
  void WakeReaders() override;

 private:
  std::shared_ptr<Device> device_;
  PanelReports* reports_;
};

// The panel's queue of a device (made on first use); call with the device lock held or from a
// command handler.
PanelReports& PanelOf(Device& device);

}  // namespace devsim
