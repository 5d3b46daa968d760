// Paths by selector, the OS version code, program start and small file helpers.
#include "drvcommon/paths.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "drvcommon/debug.h"
#include "platform/clock.h"
#include "platform/export_guard.h"
#include "platform/last_error.h"
#include "platform/root.h"
#include "platform/spawn.h"
#include "win/base.h"
#include "win/registry.h"

namespace {

std::mutex g_cacheLock;
std::string g_commonDocuments;  // cached after the first successful read

constexpr const char* kShellFolders =
    "software\\microsoft\\windows\\currentversion\\explorer\\shell folders";

bool IsHostPath(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

void AddSeparator(std::string* path) {
  char sep = IsHostPath(*path) ? '/' : '\\';
  if (path->empty() || (path->back() != '\\' && path->back() != '/')) path->push_back(sep);
}

bool ReadCommonDocuments(std::string* out) {
  {
    std::lock_guard<std::mutex> hold(g_cacheLock);
    if (!g_commonDocuments.empty()) {
      *out = g_commonDocuments;
      return true;
    }
  }
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kShellFolders, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  char value[MAX_PATH + 1] = {};
  DWORD type = 0, size = MAX_PATH;
  LONG rc = RegQueryValueExA(key, "Common Documents", nullptr, &type,
                             reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  value[std::min<DWORD>(size, MAX_PATH)] = 0;  // a value without its terminator is cut
  if (!value[0]) return false;
  std::lock_guard<std::mutex> hold(g_cacheLock);
  g_commonDocuments = value;
  *out = g_commonDocuments;
  return true;
}

std::string CurrentDirectory() {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return std::string();
  return buf;
}

std::string WindowsDir() {
  char buf[MAX_PATH + 1] = {};
  UINT n = GetWindowsDirectoryA(buf, MAX_PATH);
  return (n > 0 && n < MAX_PATH) ? std::string(buf, n) : std::string();
}

std::string SystemDir() {
  char buf[MAX_PATH + 1] = {};
  UINT n = GetSystemDirectoryA(buf, MAX_PATH);
  return (n > 0 && n < MAX_PATH) ? std::string(buf, n) : std::string();
}

// A new, unique, empty file "$<hex>.tmp" in the directory, created exclusively
// (never through a link); answers its full name or an empty string.
std::string CreateTempFile(const std::string& dir) {
  static std::mutex seedLock;
  static std::mt19937 rng(static_cast<unsigned>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count() ^ getpid()));
  for (int attempt = 0; attempt < 64; ++attempt) {
    unsigned n;
    {
      std::lock_guard<std::mutex> hold(seedLock);
      n = rng() & 0xFFFFF;
    }
    char file[16];
    std::snprintf(file, sizeof file, "$%X.tmp", n);
    std::string name = dir + file;
    std::string host = platform::HostPath(name);
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return name;
    }
    if (errno != EEXIST) {
      // No file can be made there (a full disk, no permission): the caller is told why.
      SetLastError(platform::ErrorFromErrno(errno));
      return std::string();
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return std::string();
}

}  // namespace

int GetOSVersionCode() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return 1;
  switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
      return 2;
    case VER_PLATFORM_WIN32_WINDOWS:
      return info.dwMinorVersion == 0 ? 4 : info.dwMinorVersion == 90 ? 16 : 8;
    case VER_PLATFORM_WIN32_NT:
      if (info.dwMajorVersion == 3) return 32;
      if (info.dwMajorVersion == 4) return 64;
      if (info.dwMajorVersion == 5)
        return info.dwMinorVersion == 0 ? 128 : info.dwMinorVersion == 2 ? 512 : 256;
        // Vista, 7, 8 and 8.1 (6.x); a later major (Windows 10 and 11 report 10.0) is not
        // told apart from 2000.
#ifdef MFP_KZ_32BIT
      if (info.dwMajorVersion == 6) return 1024;
#else
      if (info.dwMajorVersion == 6) return 2048;
#endif
      return 128;
    default:
      return 128;
  }
}

bool IsNTFamily(int osCode) {
  return osCode > 16;
}

int MISC_AddBackslash(LPSTR path) {
  if (!path) return 0;
  size_t n = std::strlen(path);
  if (n == 0 || path[n - 1] != '\\') {
    path[n] = '\\';
    path[n + 1] = 0;
  }
  return 1;
}

int MISC_DirExists(LPCSTR path) {
  if (!path || !*path) return 0;
  DWORD attrs = GetFileAttributesA(path);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int MISC_DirExistsW(LPCWSTR path) {
  if (!path || !*path) return 0;
  DWORD attrs = GetFileAttributesW(path);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

void MISC_ResetPathCache() {
  std::lock_guard<std::mutex> hold(g_cacheLock);
  g_commonDocuments.clear();
}

namespace {

// Steps shared by the path and directory resolvers: the directory that the
// selector's high byte names (on an NT-family system without bit 0x1000: the
// Common Documents folder), when it exists. Empty when there is none.
std::string SelectorDirectory(WORD* selector, std::string* candidate = nullptr) {
  int os = GetOSVersionCode();
#ifdef MFP_KZ_32BIT
  // The directory byte always counts, and there is no Common Documents step.
  *selector = static_cast<WORD>(*selector & ~KZ_DIR_KEEP);
  os = 0;
#else
  if (*selector & KZ_DIR_KEEP)
    *selector = static_cast<WORD>(*selector & ~KZ_DIR_KEEP);
  else if (IsNTFamily(os))
    *selector &= 0x00FF;
#endif

  std::string dir;
  switch (*selector & 0xFF00) {
    case KZ_DIR_WINTEMP:
      dir = WindowsDir();
      if (!dir.empty()) dir += "\\temp\\";
      break;
    case KZ_DIR_WINDOWS:
      dir = WindowsDir();
      break;
    case KZ_DIR_SYSTEM:
      dir = SystemDir();
      break;
    case KZ_DIR_CURRENT:
      dir = CurrentDirectory();
      break;
    default:
      break;
  }
  if (dir.empty() && IsNTFamily(os)) ReadCommonDocuments(&dir);
  if (!dir.empty()) {
    AddSeparator(&dir);
    if (candidate) *candidate = dir;
    if (!MISC_DirExists(dir.c_str())) dir.clear();
  }
  return dir;
}

}  // namespace

KZ_API int kzGetPathName(LPSTR path, int size, WORD selector) {
  return platform::Guarded<int>(0, [&]() -> int {
    if (!path || size <= 0) return 0;
    path[0] = 0;
    std::string dir = SelectorDirectory(&selector);
    if (dir.empty()) {
      char temp[MAX_PATH + 1] = {};
      DWORD n = GetTempPathA(MAX_PATH, temp);
      if (n == 0 || n >= MAX_PATH) return 0;
      dir.assign(temp, n);
      AddSeparator(&dir);
    }

    std::string result = dir;
    static const char* const kNames[] = {nullptr, "wm_rq.ini", "RQ77MxSM.ini", "RQ77MxSM.exe",
                                         "RQ77Mx.ini"};
    int file = selector & 0xFF;
    if (file >= 1 && file <= 4) {
      result += kNames[file];
    } else if (file >= KZ_FILE_TEMP) {
      result = CreateTempFile(dir);
      if (result.empty()) return 0;
    }
    if (result.size() + 1 > static_cast<size_t>(size)) {
      // The name does not fit the caller's buffer: nothing is resolved, and a
      // temporary file made for it is removed again.
      if (file >= KZ_FILE_TEMP) unlink(platform::HostPath(result).c_str());
      return 0;
    }
    std::memcpy(path, result.c_str(), result.size() + 1);
    Dbg_Printf(1, "kzGetPathName::pathname = %s", path);
    return 1;
  });
}

int MISC_GetBaseDir(LPSTR path, int size, WORD selector) {
  return kzGetPathName(path, size, static_cast<WORD>(selector & 0xFF00));
}

#ifdef MFP_KZ_ANSI
KZ_API int kzGetDirectory(LPSTR path, int size, WORD selector) {
  return platform::Guarded<int>(0, [&]() -> int { return MISC_GetBaseDir(path, size, selector); });
}

KZ_API int kzGetFilePath(LPSTR path, LPCSTR fullName) {
  return platform::Guarded<int>(0, [&]() -> int {
    if (!path || !fullName) return 0;
    size_t n = std::strlen(fullName);
    std::memmove(path, fullName, n + 1);
    char* cut = std::strrchr(path, '\\');
    if (!cut) return 0;
    cut[1] = 0;
    return 1;
  });
}
#else
KZ_API int kzGetDirectory(LPWSTR path, int size, WORD selector) {
  return platform::Guarded<int>(0, [&]() -> int {
    if (!path || size <= 0) return 0;
    path[0] = 0;
    selector &= 0xFF00;
    std::string candidate;
    std::string chosen = SelectorDirectory(&selector, &candidate);
    if (chosen.empty()) {
      Dbg_Printf(1, "kzGetDirectoryW:: Dir doesn't exist. (%s)", candidate.c_str());
      chosen = SystemDir();
      if (chosen.empty()) return 0;
      AddSeparator(&chosen);
    }
    int n = MultiByteToWideChar(CP_ACP, 0, chosen.c_str(), -1, path, size);
    if (n <= 0) {
      path[0] = 0;
      return 0;
    }
    return 1;
  });
}

KZ_API int kzGetFilePath(LPWSTR path, LPCWSTR fullName) {
  return platform::Guarded<int>(0, [&]() -> int {
    if (!path || !fullName) return 0;
    size_t n = 0;
    while (fullName[n]) ++n;
    std::memmove(path, fullName, (n + 1) * sizeof(WCHAR));
    for (size_t i = n; i-- > 0;) {
      if (path[i] == u'\\') {
        path[i + 1] = 0;
        return 1;
      }
    }
    return 0;
  });
}

#endif

KZ_API DWORD kzSleep(DWORD milliseconds) {
  // Waits on the platform clock instead of spinning; the answer is the clock
  // reading after the wait, as the polling loop would have seen it last.
  DWORD start = GetTickCount();
  if (milliseconds == 0xFFFFFFFFu) milliseconds = 0xFFFFFFFEu;  // never an endless wait
  Sleep(milliseconds + 1);
  DWORD now = GetTickCount();
  while (now - start <= milliseconds) {
    Sleep(milliseconds - (now - start) + 1);
    now = GetTickCount();
  }
  return now;
}

namespace {

// Splits parameters as a Windows program's start-up code does: blanks separate,
// double quotes group, backslashes escape a quote only when they precede one.
std::vector<std::string> SplitParameters(const char* text) {
  std::vector<std::string> out;
  if (!text) return out;
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string arg;
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        size_t slashes = 0;
        while (*p == '\\') ++slashes, ++p;
        if (*p == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg.push_back('"');
            ++p;
          }
        } else {
          arg.append(slashes, '\\');
        }
      } else if (*p == '"') {
        if (quoted && p[1] == '"') {
          arg.push_back('"');
          p += 2;
          continue;
        }
        quoted = !quoted;
        ++p;
      } else {
        arg.push_back(*p++);
      }
    }
    out.push_back(std::move(arg));
  }
  return out;
}

// Waits for the child without spinning: on its pidfd with poll, or (older kernels)
// in short platform-clock sleeps. True when it ended within the limit; `status` then holds
// its wait status.
bool WaitChild(pid_t pid, DWORD limitMs, int* status) {
  const platform::Deadline deadline = platform::Deadline::After(limitMs);
#ifdef SYS_pidfd_open
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    bool ended = false;
    for (;;) {
      pollfd fds{pidfd, POLLIN, 0};
      int rc = poll(&fds, 1, deadline.PollTimeoutMs());
      if (rc > 0) {
        ended = true;
        break;
      }
      if (rc < 0 && errno != EINTR) break;
      // A poll time-out is in whole real milliseconds: only the deadline says the time is up.
      if (deadline.Passed()) break;
    }
    close(pidfd);
    if (ended) waitpid(pid, status, 0);
    return ended;
  }
#endif
  for (;;) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    if (deadline.Passed()) return false;
    Sleep(static_cast<DWORD>(std::min<std::uint64_t>(deadline.LeftMs(), 10)));
  }
}

}  // namespace

int kzShellExecute(LPCSTR file, LPCSTR parameters, DWORD* exitCode) {
  if (!file || !*file) return 0;
  std::string program = platform::HostPath(file);
  std::vector<std::string> args;
  args.push_back(program);
  for (std::string& a : SplitParameters(parameters)) args.push_back(std::move(a));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A hidden start: the program gets no terminal input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = platform::SpawnProgram(args, &pid, {.actions = &actions});
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    Dbg_Printf(4, "kzShellExecute:: start failed (%s)", std::strerror(rc));
    return 0;
  }
  int status = 0;
  if (WaitChild(pid, 7000, &status)) {
    if (exitCode && WIFEXITED(status)) *exitCode = static_cast<DWORD>(WEXITSTATUS(status));
    return 1;
  }
  // Still running: leave it, and let a helper collect it when it ends.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return 0;
}

int MISC_Rename(LPCSTR source, LPCSTR target) {
  Dbg_Printf(1, "MISC_Rename in");
  int rc = 0;
  if (source && target) {
    bool gone = GetFileAttributesA(target) == INVALID_FILE_ATTRIBUTES;
    for (int attempt = 0; attempt < 5 && !gone; ++attempt) {
      DeleteFileA(target);
      gone = GetFileAttributesA(target) == INVALID_FILE_ATTRIBUTES;
      if (!gone) Sleep(200);
    }
    if (gone) {
      Dbg_Printf(1, "MISC_Rename::do rename.");
      rc = MoveFileA(source, target) ? 1 : 0;
    }
  }
  Dbg_Printf(1, "MISC_Rename out, rc = %d", rc);
  return rc;
}
