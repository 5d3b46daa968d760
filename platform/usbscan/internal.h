// Private parts of the USB still-image facility: one session per open device file, made by
// the backend that serves the device number.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/usbscan.h"
#include "win/types.h"

namespace platform::usbscan::detail {

class Session {
 public:
  virtual ~Session() = default;
  virtual DeviceIdentity Identity() const = 0;
  // Each answers TRUE with the count moved, or FALSE with the thread's last error set.
  virtual BOOL Read(void* buffer, DWORD toRead, DWORD* read) = 0;
  virtual BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) = 0;
  // Ends the session; called once, before destruction.
  virtual void Close() = 0;
};

// Each answers a session, or null with *error set (ERROR_FILE_NOT_FOUND when nothing answers
// at that number).
std::unique_ptr<Session> OpenInProcess(int number, DWORD* error);
std::unique_ptr<Session> OpenSocket(int number, DWORD* error);
std::unique_ptr<Session> OpenLibusb(int number, DWORD* error);

// The in-process device at `number`, or null.
std::shared_ptr<BulkDevice> AttachedDevice(int number);

// Waits out a transfer time-out on the platform clock and sets ERROR_SEM_TIMEOUT.
BOOL FailWithTimeout();
// Sets the last error of a failed bulk result and answers FALSE (Stalled waits first).
BOOL FailWith(BulkResult result);

}  // namespace platform::usbscan::detail
