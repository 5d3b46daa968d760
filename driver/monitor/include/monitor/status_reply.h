// The device's answer to the language monitor's status query, and the status it gives.
#pragma once

#include <cstddef>

#include "win/types.h"

namespace lm {

// The longest reply the device sends.
inline constexpr std::size_t kStatusReplyMax = 96;

// Status codes the monitor reports (with a detail in the high 16 bits).
inline constexpr WORD kStatusReady = 64;          // '@', the detail says which state
inline constexpr WORD kStatusBusy = 35;           // '#', paper mismatch
inline constexpr WORD kStatusDeviceCancel = 117;  // the device cancelled the job
inline constexpr WORD kStatusManualDuplex = 80;   // the monitor's own pause
inline constexpr WORD kStatusUnknown = 65535;

struct DeviceStatus {
  WORD status = 0;
  WORD detail = 0;
  bool deviceCancel = false;  // a 10007 code was read
};

// Reads a reply of `length` bytes (at most kStatusReplyMax are looked at). It counts only when
// byte 0 or 1 is '@' and it holds at least 10 bytes; otherwise (0, 0). Every "CODE=" with five
// digits after it, at positions 0 to length - 10, sets the status in turn, and the codes that
// carry a detail set the detail; the detail starts at 0.
DeviceStatus ParseStatusReply(const char* reply, std::size_t length);

// The status packed as the status monitor reads it: status OR (detail << 16).
inline DWORD PackStatus(WORD status, WORD detail) {
  return DWORD{status} | (DWORD{detail} << 16);
}

}  // namespace lm
