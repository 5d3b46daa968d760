#include "platform/root.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "internal.h"
#include "platform/utf8.h"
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

// The drive that stands for the host's "/" (as Windows compatibility layers name it).
constexpr char kHostDrive = 'z';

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

// Whether the root may steer this user's processes (its hive names the libraries they
// load): not when another user owns it or can write it. A refusal is told (TellRefusal),
// naming the folder. Called with the state locked.
bool RootTrusted(RootState&, const std::string& root) {
  struct stat st {};
  // A root that is not there is made on use, or nothing is found in it.
  const char* why = ::stat(root.c_str(), &st) == 0 ? UntrustedBecause(st) : nullptr;
  if (!why) return true;
  TellRefusal(root + ": the root folder " + why + "; nothing in it is used");
  return false;
}

void MakeLayout(RootState& s, const std::string& root) {
  MakeDirs(root, 0700);
  if (!RootTrusted(s, root)) return;  // nothing is made in another user's folder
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
bool LinksStayInside(const std::string& base, const std::string& path, const std::string& realRoot,
                     bool withLast = false, std::string* leaving = nullptr) {
  for (std::size_t pos = base.size(); pos < path.size();) {
    std::size_t next = path.find('/', pos + 1);
    if (next == std::string::npos) {
      if (!withLast) return true;
      next = path.size();
    }
    const std::string prefix = path.substr(0, next);
    pos = next;
    struct stat st;
    if (::lstat(prefix.c_str(), &st) != 0) return true;  // nothing further exists
    if (!S_ISLNK(st.st_mode)) continue;
    const std::string real = RealPath(prefix);
    if (real.empty() || (real != realRoot && real.rfind(realRoot + "/", 0) != 0)) {
      if (leaving) *leaving = prefix;
      return false;
    }
  }
  return true;
}

std::string StripSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

const char* UntrustedBecause(const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return "belongs to another user";
  if ((st.st_mode & S_IWOTH) != 0) return "can be written by other users";
  if ((st.st_mode & S_IWGRP) != 0 && !UsersPrivateGroup(st.st_gid))
    return "can be written by its group, which is not this user's own private group";
  return nullptr;
}

namespace {

struct Told {
  std::mutex mutex;
  std::vector<std::string> lines;
};

Told& TheTold() {
  static Told* told = new Told();
  return *told;
}

}  // namespace

void TellRefusal(const std::string& text) {
  Told& told = TheTold();
  std::lock_guard<std::mutex> lock(told.mutex);
  if (std::find(told.lines.begin(), told.lines.end(), text) != told.lines.end()) return;
  std::fprintf(stderr, "mfp: %s\n", text.c_str());
  told.lines.push_back(text);
}

std::vector<std::string> Refusals() {
  Told& told = TheTold();
  std::lock_guard<std::mutex> lock(told.mutex);
  return told.lines;
}

namespace detail {

std::string MatchCase(const std::string& base, const std::vector<std::string>& parts) {
  std::string out = base;
  bool scanning = true;
  for (const std::string& part : parts) {
    std::string dir = out.empty() ? std::string(".") : out;
    std::string joined = out;
    if (!out.empty() && out != "/") joined += '/';
    joined += part;
    if (scanning && part != "..") {
      struct stat st;
      if (::lstat(joined.c_str(), &st) != 0) {
        scanning = false;
        if (DIR* d = ::opendir(dir.c_str())) {
          while (const struct dirent* e = ::readdir(d)) {
            if (strcasecmp(e->d_name, part.c_str()) == 0) {
              joined = out;
              if (!out.empty() && out != "/") joined += '/';
              joined += e->d_name;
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
    MakeLayout(s, s.root);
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

// Whether the current root may be used (see RootTrusted).
bool RootUsable() {
  const std::string root = Root();
  RootState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return RootTrusted(s, root);
}

}  // namespace

void SetRoot(const std::string& hostPath) {
  RootState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.root = StripSlashes(hostPath);
  MakeLayout(s, s.root);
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
  bool hostDrive = false;
  if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') {
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    hostDrive = letter == kHostDrive;
    base = hostDrive ? std::string("/") : Root() + "/" + letter;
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
  // A folder of the root replaced by a link to a place outside it maps nowhere. The host
  // drive stands for the whole host file system: nothing there is outside.
  if (absolute && !hostDrive && (!RootUsable() || !LinksStayInside(Root(), out, RealRoot())))
    return std::string();
  return out;
}

std::string HostPathA(std::string_view ansiName) {
  return HostPath(Utf8FromAnsi(ansiName));
}

bool IsDrivePath(std::string_view path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
    return path[2] == '\\' || path[2] == '/';
  return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

std::string WindowsPath(std::string_view hostPath) {
  if (hostPath.empty() || IsDrivePath(hostPath)) return std::string(hostPath);
  if (hostPath[0] != '/') return std::string();
  // Components without "", "." and ".."; none may hold a backslash, which no drive path names.
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= hostPath.size()) {
    std::size_t next = hostPath.find('/', pos);
    if (next == std::string_view::npos) next = hostPath.size();
    const std::string part(hostPath.substr(pos, next - pos));
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    if (part.find('\\') != std::string::npos) return std::string();
    parts.push_back(part);
  }
  const auto join = [&](std::string head, std::size_t from) {
    for (std::size_t i = from; i < parts.size(); ++i) {
      if (head.back() != '\\') head += '\\';
      head += parts[i];
    }
    return head;
  };
  // Below the root (as named, or with its links resolved): a drive folder or the shares.
  for (const std::string& root : {Root(), RealRoot()}) {
    if (root.size() < 2) continue;
    std::vector<std::string> rootParts;
    for (std::size_t p = 1; p < root.size();) {
      std::size_t next = root.find('/', p);
      if (next == std::string::npos) next = root.size();
      if (next > p) rootParts.push_back(root.substr(p, next - p));
      p = next + 1;
    }
    if (parts.size() <= rootParts.size() ||
        !std::equal(rootParts.begin(), rootParts.end(), parts.begin()))
      continue;
    const std::string& folder = parts[rootParts.size()];
    const std::size_t rest = rootParts.size() + 1;
    if (folder.size() == 1 && folder[0] >= 'a' && folder[0] <= 'z' && folder[0] != kHostDrive)
      return join(std::string(1, static_cast<char>(std::toupper(folder[0]))) + ":\\", rest);
    if (folder == "unc" && parts.size() >= rest + 2) return join("\\\\" + parts[rest], rest + 1);
  }
  return join(std::string(1, static_cast<char>(std::toupper(kHostDrive))) + ":\\", 0);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty()) return std::string(name);
  const char separator = out[0] == '/' ? '/' : '\\';
  if (out.back() != '/' && out.back() != '\\') out += separator;
  out += name;
  return out;
}

std::string RootPath(std::string_view relative) {
  std::string out = Root();
  std::size_t pos = 0;
  while (pos <= relative.size()) {
    std::size_t next = relative.find('/', pos);
    if (next == std::string_view::npos) next = relative.size();
    const std::string_view part = relative.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::string();  // nothing above the root is built here
    out += '/';
    out += part;
  }
  if (!RootUsable()) return std::string();
  std::string leaving;
  if (!LinksStayInside(Root(), out, RealRoot(), true, &leaving)) {
    // A folder of the root's own layout (run/, run/sync, the program's folders) in the hands
    // of whoever made the link: the person learns why nothing is kept there.
    TellRefusal(leaving + ": a link leading out of the root folder; nothing in it is used");
    return std::string();
  }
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
  std::string dir = RootPath("run");
  if (!dir.empty()) MakeDirs(dir, 0700);
  return dir;
}

std::string RuntimePath(std::string_view name) {
  if (RuntimeDirectory().empty()) return std::string();
  return RootPath("run/" + std::string(name));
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
