// Shared between the HID calls and their backends.
#pragma once

#include <string>
#include <vector>

#include "platform/hid.h"
#include "platform/kobject.h"
#include "win/types.h"

namespace platform::hid::detail {

// One present HID interface of an enumeration pass.
struct Interface {
  std::string path;  // "\\?\hid#vid_VVVV&pid_PPPP#<backend>&<instance>#{class}"
  Identity identity;
};

// An open HID device: ReadFile answers its input reports, WriteFile is refused.
class HidObject : public platform::FileLikeObject {
 public:
  virtual Identity Attributes() = 0;
  BOOL Write(const void*, DWORD, DWORD*) override;
};

std::string InterfacePath(const Identity& identity, const std::string& instance);
// The instance part ("devsim&3", "hidraw&hidraw2") of a path made by InterfacePath.
bool InstanceOf(const std::string& path, std::string* instance);

std::vector<Interface> EnumerateDevsim();
HANDLE OpenDevsim(const std::string& instance);
std::vector<Interface> EnumerateHidapi();
HANDLE OpenHidapi(const std::string& instance);

// Socket frames: type, payload length (at most kMaxFrame), payload.
inline constexpr std::uint8_t kHello = 'h';  // present, vendor, product, version (LE 16)
inline constexpr std::uint8_t kReadRequest = 'R';
inline constexpr std::uint8_t kReport = 'r';
inline constexpr std::uint8_t kGone = 'x';
inline constexpr std::size_t kMaxFrame = 64;

// Whole-frame I/O with a real-time limit in milliseconds; false on error, end or time-out.
bool SendFrame(int fd, std::uint8_t type, const std::uint8_t* payload, std::size_t length,
               int timeoutMs);
bool ReceiveFrame(int fd, std::uint8_t* type, std::vector<std::uint8_t>* payload, int timeoutMs);

}  // namespace platform::hid::detail
