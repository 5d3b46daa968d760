// Linux-only controls of the USB still-image facility (win/usbscan.h): the backend
// choice, the transfer time-out, and the in-process device slots that tests fill.
//
// Backends:
//  - Devsim (the default): device number n is an in-process device attached at n, or else
//    a device that the mfp-devsim program serves at n under RuntimeDirectory()/usbscan.
//  - Libusb: real devices through libusb-1.0, numbered in bus/address order.
// MFP_USB_BACKEND=devsim|libusb in the environment chooses for a whole process;
// SetBackend overrides it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "win/types.h"

namespace platform::usbscan {

enum class Backend { Devsim, Libusb };

void SetBackend(Backend backend);
Backend CurrentBackend();

// Time-out of every bulk transfer in virtual milliseconds (default 30000).
void SetTransferTimeout(DWORD ms);
DWORD TransferTimeout();

// Number of device names: \\.\usbscan0 .. \\.\usbscan126.
inline constexpr int kDeviceNameCount = 127;

// Result of one bulk transfer on a device.
enum class BulkResult {
  Ok,        // done; the count says how many bytes moved (may be fewer than asked)
  Failed,    // the transfer failed (the host sees ERROR_GEN_FAILURE)
  Stalled,   // no answer: the host waits out its time-out and sees ERROR_SEM_TIMEOUT
  Detached,  // the device is gone (ERROR_DEVICE_NOT_CONNECTED)
};

struct DeviceIdentity {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t bcdDevice = 0;
  std::uint16_t languageId = 0;
};

// A device as the in-process backend and the socket server see it. Calls may come from
// several threads; an implementation serialises them itself.
class BulkDevice {
 public:
  virtual ~BulkDevice() = default;
  virtual DeviceIdentity Identity() = 0;
  // False while the device is unplugged: it cannot be opened and is not enumerated.
  virtual bool Present() = 0;
  // Each open handle (in process or through a socket) is bracketed by these two calls.
  virtual void OnOpen() {}
  virtual void OnClose() {}
  // Host to device: the device takes up to `length` bytes and reports how many.
  virtual BulkResult BulkOut(const std::uint8_t* data, std::uint32_t length,
                             std::uint32_t* accepted) = 0;
  // Device to host: the device hands up to `length` bytes (0 = a zero-length packet).
  virtual BulkResult BulkIn(std::uint8_t* data, std::uint32_t length, std::uint32_t* produced) = 0;
};

// In-process devices of the Devsim backend. Attaching at a taken number replaces the device
// there. Open handles keep their device; after a detach their transfers fail.
void AttachDevice(int number, std::shared_ptr<BulkDevice> device);
void DetachDevice(int number);
void DetachAllDevices();

// Socket folder of the Devsim backend: RuntimeDirectory()/usbscan (0700), one socket
// "usbscan<n>" (0600) per served device.
std::string SocketDirectory();
std::string SocketPath(int number);

// Serves one device to other processes at `number` over a Unix socket until Stop() or
// destruction. Each connection is one open handle; connections are served concurrently and
// only from processes of the same user.
class SocketServer {
 public:
  SocketServer(int number, std::shared_ptr<BulkDevice> device);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;
  // Creates the socket and starts serving; false (with errno-derived last error) on failure.
  bool Start();
  void Stop();
  int Number() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Maps a libusb error code (LIBUSB_ERROR_*) to a Windows last-error value.
DWORD LibusbErrorToWin32(int libusbError);
// The devices whose vendor-class interface (0xFF) the libusb backend takes as their scanner
// interface, besides every device with a still-image interface: the caller's product table
// answers for each (vendor id, product id). Until a caller sets one, only still-image
// interfaces count.
using VendorInterfaceFilter = bool (*)(std::uint16_t vendorId, std::uint16_t productId);
void SetVendorInterfaceDevices(VendorInterfaceFilter listed);
// Number of still-image devices that the libusb backend sees now (0 without hardware or
// without USB access).
int LibusbDeviceCount();
// Why the last open of a device name on this thread failed, when a person must act on it (a
// device node the user may not read and write, an interface another program holds): one line
// naming the device node. Empty when the last open did not fail for such a reason.
std::string LastOpenFailure();

}  // namespace platform::usbscan
