// Named ports: a port monitor's port name ("USB001") kept in the spooler's store with the
// port it stands for, so that a printer keeps the name a real installation shows while
// its documents go to a file or to the simulated device.
//   spool/ports/<NAME>   the target port's name, UTF-16
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "internal.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/spooler.h"

namespace {

constexpr size_t kMaxTarget = 4096;

// The store's file name of a port name: letters and digits upper-cased, one trailing ':'
// dropped; empty for any other name.
std::string FileName(const std::u16string& portName) {
  std::u16string name = portName;
  if (!name.empty() && name.back() == u':') name.pop_back();
  if (name.empty() || name.size() > 32) return {};
  std::string out;
  for (char16_t c : name) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) return {};
    out.push_back(static_cast<char>(c));
  }
  return out;
}

bool StartsWithFolded(const std::u16string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= text.size()) return false;
    char16_t c = text[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c != static_cast<unsigned char>(prefix[i])) return false;
  }
  return text.size() > i;
}

std::string PortsFolder() {
  return platform::RootPath("spool/ports");
}

}  // namespace

namespace platform {

bool AddPort(const std::u16string& portName, const std::u16string& target) {
  const std::string file = FileName(portName);
  if (file.empty() || target.size() * 2 > kMaxTarget ||
      !(StartsWithFolded(target, "FILE:") || StartsWithFolded(target, "DEVSIM:"))) {
    SetLastError(file.empty() ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(PortsFolder(), error);
  return spooler_detail::StoreFile(PortsFolder() + "/" + file, target.data(), target.size() * 2);
}

}  // namespace platform

namespace platform::spooler_detail {

bool NamedPortTarget(const std::u16string& portName, std::u16string* target) {
  const std::string file = FileName(portName);
  if (file.empty()) return false;
  std::vector<BYTE> bytes;
  if (!LoadFile(PortsFolder() + "/" + file, &bytes, kMaxTarget) || bytes.empty() ||
      bytes.size() % 2 != 0)
    return false;
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), bytes.size());
  // Only the kinds AddPort takes: a named port never names another.
  if (!StartsWithFolded(text, "FILE:") && !StartsWithFolded(text, "DEVSIM:")) return false;
  *target = std::move(text);
  return true;
}

}  // namespace platform::spooler_detail
