#include "platform/root.h"

#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "internal.h"
#include "win/base.h"

namespace platform {
namespace {

struct RootState {
  std::mutex mutex;
  std::string root;      // empty until first use
  std::string realRoot;  // the root with every link resolved
};

RootState& State() {
  static RootState* state = new RootState();
  return *state;
}

// Creates every missing folder of `path`; the last one gets `mode`.
void MakeDirs(const std::string& path, mode_t mode) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    std::size_t next = path.find('/', pos + 1);
    partial = path.substr(0, next);
    if (!partial.empty()) {
      bool last = next == std::string::npos;
      if (::mkdir(partial.c_str(), last ? mode : 0755) == 0 && last) ::chmod(partial.c_str(), mode);
    }
    pos = next;
  }
}

std::string UserName() {
  std::string name;
  if (const struct passwd* pw = ::getpwuid(::getuid())) name = pw->pw_name ? pw->pw_name : "";
  if (name.empty())
    if (const char* env = std::getenv("USER")) name = env;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
      return "user";
  return name.empty() || name == "." || name == ".." ? "user" : name;
}

const std::string& TempWindowsPath() {
  static const std::string path = "C:\\Users\\" + UserName() + "\\AppData\\Local\\Temp";
  return path;
}

const char kCommonDocuments[] = "C:\\Users\\Public\\Documents";

std::string DefaultRoot() {
  if (const char* env = std::getenv("MFP_ROOT"); env && *env) return env;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const struct passwd* pw = ::getpwuid(::getuid());
    home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
  }
  return std::string(home) + "/.local/share/mfp";
}

// Host form of a Windows path below the drive, without matching case.
std::string Plain(const std::string& root, const std::string& windowsPath) {
  std::string s = root + "/" + static_cast<char>(std::tolower(windowsPath[0]));
  for (std::size_t i = 2; i < windowsPath.size(); ++i)
    s += windowsPath[i] == '\\' ? '/' : windowsPath[i];
  return s;
}

void MakeLayout(const std::string& root) {
  MakeDirs(root, 0700);
  MakeDirs(Plain(root, "C:\\Windows\\System32"), 0755);
  MakeDirs(Plain(root, TempWindowsPath()), 0700);
  MakeDirs(Plain(root, kCommonDocuments), 0700);
  MakeDirs(root + "/run", 0700);
}

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  std::string out = real ? real : "";
  std::free(real);
  return out;
}

// Whether every folder link met on the way from `base` down to the last component
// of `path` (which starts with `base`) leads to a place inside the root `realRoot`.
// A link that cannot be resolved counts as leaving it. The last component is the
// caller's to open as it sees fit (writers replace a link there, never follow it).
bool LinksStayInside(const std::string& base, const std::string& path,
                     const std::string& realRoot) {
  for (std::size_t pos = base.size(); pos < path.size();) {
    std::size_t next = path.find('/', pos + 1);
    if (next == std::string::npos) return true;
    const std::string prefix = path.substr(0, next);
    pos = next;
    struct stat st;
    if (::lstat(prefix.c_str(), &st) != 0) return true;  // nothing further exists
    if (!S_ISLNK(st.st_mode)) continue;
    const std::string real = RealPath(prefix);
    if (real.empty() || (real != realRoot && real.rfind(realRoot + "/", 0) != 0)) return false;
  }
  return true;
}

std::string StripSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

namespace detail {

std::string MatchCase(const std::string& base, const std::vector<std::string>& parts) {
  std::string out = base;
  bool scanning = true;
  for (const std::string& part : parts) {
    std::string dir = out.empty() ? std::string(".") : out;
    std::string joined = out.empty() ? part : out + "/" + part;
    if (scanning && part != "..") {
      struct stat st;
      if (::lstat(joined.c_str(), &st) != 0) {
        scanning = false;
        if (DIR* d = ::opendir(dir.c_str())) {
          while (const struct dirent* e = ::readdir(d)) {
            if (strcasecmp(e->d_name, part.c_str()) == 0) {
              joined = out.empty() ? std::string(e->d_name) : out + "/" + e->d_name;
              scanning = true;
              break;
            }
          }
          ::closedir(d);
        }
      }
    }
    out = std::move(joined);
  }
  return out;
}

}  // namespace detail

std::string Root() {
  RootState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Follows MFP_ROOT, so that every copy of this library in the process
  // (modules link their own) uses the root that SetRoot set last anywhere.
  std::string want = StripSlashes(DefaultRoot());
  if (s.root != want) {
    s.root = want;
    MakeLayout(s.root);
    s.realRoot = RealPath(s.root);
  }
  return s.root;
}

namespace {

std::string RealRoot() {
  Root();
  RootState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.realRoot;
}

}  // namespace

void SetRoot(const std::string& hostPath) {
  RootState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.root = StripSlashes(hostPath);
  MakeLayout(s.root);
  s.realRoot = RealPath(s.root);
  // Child processes started from here use the same root.
  ::setenv("MFP_ROOT", s.root.c_str(), 1);
}

std::string HostPath(std::string_view windowsPath) {
  if (windowsPath.empty()) return std::string();
  if (windowsPath[0] == '/') return std::string(windowsPath);
  std::string s(windowsPath);
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.rfind("//?/", 0) == 0) s.erase(0, 4);

  std::string base;
  std::string rest;
  bool absolute = true;
  if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') {
    base = Root() + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    rest = s.substr(2);
  } else if (s.rfind("//", 0) == 0) {
    base = Root() + "/unc";
    rest = s.substr(2);
  } else if (s[0] == '/') {
    base = Root() + "/c";
    rest = s;
  } else {
    absolute = false;
    rest = s;
  }

  // Resolve "." and ".."; an absolute path never climbs above its drive.
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t next = rest.find('/', pos);
    if (next == std::string::npos) next = rest.size();
    std::string part = rest.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }

  std::string out = detail::MatchCase(base, parts);
  if (out.empty()) out = absolute ? base : ".";
  // A folder of the root replaced by a link to a place outside it maps nowhere.
  if (absolute && !LinksStayInside(Root(), out, RealRoot())) return std::string();
  return out;
}

std::string WindowsDirectory() {
  return "C:\\Windows";
}
std::string SystemDirectory() {
  return "C:\\Windows\\System32";
}
std::string TempDirectory() {
  return TempWindowsPath();
}
std::string CommonDocumentsDirectory() {
  return kCommonDocuments;
}

std::string RuntimeDirectory() {
  std::string dir = Root() + "/run";
  MakeDirs(dir, 0700);
  return dir;
}

}  // namespace platform

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  return platform::detail::CopyOut(platform::WindowsDirectory(), buffer, size);
}
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  return platform::detail::CopyOut(platform::WindowsDirectory(), buffer, size);
}
UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
  return platform::detail::CopyOut(platform::SystemDirectory(), buffer, size);
}
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return platform::detail::CopyOut(platform::SystemDirectory(), buffer, size);
}
DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  platform::Root();  // the folder exists once the root does
  return platform::detail::CopyOut(platform::TempDirectory() + "\\", buffer, size);
}
DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  platform::Root();
  return platform::detail::CopyOut(platform::TempDirectory() + "\\", buffer, size);
}
