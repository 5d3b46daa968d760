#include "program_ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/root.h"
#include "win/profile.h"

namespace mervo {

std::string ProgramIniPath() {
  // Empty, so no ini is read or written, when the folder is a link leading out of the root.
  const std::string ini = platform::RootPath("mervo/Mervo.INI");
  if (ini.empty()) return ini;
  const std::string dir = ini.substr(0, ini.rfind('/'));
  ::mkdir(dir.c_str(), 0700);
  // Made private through the folder itself, never through a link or a FIFO in its place.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::fchmod(fd, 0700);
    ::close(fd);
  }
  return ini;
}

std::string ProgramIniString(const std::string& section, const char* key,
                             const std::string& fallback) {
  const std::string ini = ProgramIniPath();
  std::vector<char> buffer(1024);
  for (;;) {
    const DWORD n = GetPrivateProfileStringA(section.c_str(), key, fallback.c_str(), buffer.data(),
                                             static_cast<DWORD>(buffer.size()), ini.c_str());
    if (n + 1 < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);  // a cut value: read it again whole
  }
}

int ProgramIniInt(const std::string& section, const char* key, int fallback) {
  return static_cast<int>(
      GetPrivateProfileIntA(section.c_str(), key, fallback, ProgramIniPath().c_str()));
}

}  // namespace mervo
