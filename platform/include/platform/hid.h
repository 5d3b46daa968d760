// Linux-only controls of the HID facility (win/hid.h): the backend choice, the in-process
// devices that tests attach, the socket server that mfp-devsim runs, and the report-id rule.
//
// Backends:
//  - Devsim (the default): the devices attached in process, then the devices that mfp-devsim
//    serves as sockets "hid<n>" under RuntimeDirectory()/hid.
//  - Hidapi: real devices through hidapi's hidraw backend.
// MFP_HID_BACKEND=devsim|hidapi in the environment chooses for a whole process; SetBackend
// overrides it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "win/types.h"

namespace platform::hid {

enum class Backend { Devsim, Hidapi };
void SetBackend(Backend backend);
Backend CurrentBackend();

struct Identity {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t version = 0;
};

enum class ReadResult { Ok, TimedOut, Detached };

// A device that produces input reports, as the in-process backend and the socket server see it.
// Reports wait in the device's one queue until some open handle reads them.
class ReportDevice {
 public:
  virtual ~ReportDevice() = default;
  virtual Identity DeviceIdentity() = 0;
  // False while unplugged: not enumerated, cannot be opened, reads fail.
  virtual bool Present() = 0;
  // Takes the next report (report id first) or waits for one until `deadline` (real time).
  virtual ReadResult ReadReport(std::vector<std::uint8_t>* report,
                                std::chrono::steady_clock::time_point deadline) = 0;
  // Puts a report taken by ReadReport back at the front (its reader went away).
  virtual void Unread(std::vector<std::uint8_t> report) = 0;
  // Wakes every ReadReport waiting now (a reader was cancelled).
  virtual void WakeReaders() = 0;
};

// In-process devices of the Devsim backend, enumerated in number order before the served ones.
void AttachDevice(int number, std::shared_ptr<ReportDevice> device);
void DetachDevice(int number);
void DetachAllDevices();

inline constexpr int kMaxDeviceNumber = 63;
std::string SocketDirectory();
std::string SocketPath(int number);

// Serves one device at `number` to processes of the same user until Stop() or destruction.
class SocketServer {
 public:
  SocketServer(int number, std::shared_ptr<ReportDevice> device);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;
  bool Start();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The report-id rule: a device whose report descriptor holds no Report ID item (0x85) numbers
// no reports, and the host puts report id 0 before each report it reads, as Windows does.
// Walks the descriptor's items (short and long); false for a descriptor without that item.
bool DescriptorHasReportIds(const std::uint8_t* descriptor, std::size_t length);

}  // namespace platform::hid
