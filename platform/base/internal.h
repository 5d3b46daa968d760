// Shared between the source files of the base library.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/kobject.h"
#include "win/base.h"

namespace platform::detail {

// Waits on `cv` until `ready` holds or `ms` virtual milliseconds pass; false on the time-out.
template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD ms,
             Pred ready) {
  if (ms == INFINITE) {
    cv.wait(lock, ready);
    return true;
  }
  if (ms == 0) return ready();
  const Deadline deadline = Deadline::After(ms);
  while (!cv.wait_until(lock, deadline.RealPoint(), ready)) {
    if (deadline.Passed()) return false;
  }
  return true;
}

// The opener registered for a device name ("\\\\.\\..."), or null.
DeviceOpener FindDeviceOpener(std::string_view name);

// Joins `parts` to the host folder `base` (empty: the current folder), each
// component matched case-insensitively against what exists.
std::string MatchCase(const std::string& base, const std::vector<std::string>& parts);

// Maps errno to a Windows last-error code. `path` (a host path, may be empty)
// tells a missing file from a missing folder.
DWORD ErrorFromErrno(int err, const std::string& path = std::string());

// UTF-16 <-> UTF-8 used by the W calls (ill-formed input replaced by U+FFFD).
std::string Narrow(const WCHAR* s);
std::string Narrow(std::u16string_view s);
std::u16string Widen(std::string_view s);

// Copies `value` into a Windows string buffer of `size` characters with the usual
// answer: the length without the terminator when it fits; otherwise the size
// needed including the terminator (nothing copied).
UINT CopyOut(const std::string& value, LPSTR buffer, UINT size);
UINT CopyOut(const std::string& value, LPWSTR buffer, UINT size);

}  // namespace platform::detail
