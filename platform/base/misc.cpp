/*
 * Answers Windows-style system queries on Linux. It covers a settable reported OS version filled
 * into OSVERSIONINFO records and the user name from the password database. It also gives
 * wall-clock time, with an optional pinned local time, and memory status from sysinfo. Global and
 * Local memory blocks are kept in one table, so only blocks made here can be locked, sized or
 * freed. Each piece of mutable state has its own mutex. SetWindowsVersion and SetLocalTime change
 * what later calls report.
 */
#include <pwd.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "internal.h"
#include "platform/system.h"
#include "win/base.h"

// ---- Version ------------------------------------------------------------------------

namespace {

struct Version {
  // Reported until SetWindowsVersion replaces them.
  DWORD major = 10, minor = 0, build = 19045, platformId = VER_PLATFORM_WIN32_NT;
};

std::mutex g_versionMutex;
Version g_version;

Version CurrentVersion() {
  std::lock_guard<std::mutex> lock(g_versionMutex);
  // Copying under the lock keeps the four fields consistent with one another.
  return g_version;
}

// The extended records add five fields (8 bytes) after the CSD text.
constexpr DWORD kExtensionBytes = 8;

template <class Info>
BOOL FillVersion(Info* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD size = info->dwOSVersionInfoSize;
  // Only the plain size or the extended size is accepted. Any other value gives
  // ERROR_INSUFFICIENT_BUFFER.
  if (size != sizeof(Info) && size != sizeof(Info) + kExtensionBytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Everything after the size field is cleared, so the CSD text and extended fields come back zero
  // and the size field is kept.
  std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
  Version v = CurrentVersion();
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = v.platformId;
  return TRUE;
}

}  // namespace

namespace platform {
void SetWindowsVersion(DWORD major, DWORD minor, DWORD build, DWORD platformId) {
  std::lock_guard<std::mutex> lock(g_versionMutex);
  g_version = Version{major, minor, build, platformId};
}
}  // namespace platform

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  return FillVersion(info);
}
BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  return FillVersion(info);
}

// The account's login name from the password database; its uid in decimal when it has none.
BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // If the password lookup fails or the 4096-byte scratch area is too small, the decimal uid is
  // used instead: uid 1000 gives "1000".
  std::string name;
  passwd entry{};
  passwd* found = nullptr;
  char scratch[4096];
  if (::getpwuid_r(::geteuid(), &entry, scratch, sizeof scratch, &found) == 0 && found &&
      found->pw_name) {
    name = found->pw_name;
  } else {
    name = std::to_string(::geteuid());
  }
  const DWORD needed = static_cast<DWORD>(name.size() + 1);
  // Sizes include the terminator: a 4-character name needs 5. With *size 4 the call fails and sets
  // *size to 5. On success *size is 5 as well.
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), needed);
  *size = needed;
  return TRUE;
}

// ---- Calendar time (the real wall clock) ----------------------------------------------

namespace {

void FillTime(LPSYSTEMTIME time, bool local) {
  if (!time) return;
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm parts;
  if (local)
    ::localtime_r(&ts.tv_sec, &parts);
  else
    ::gmtime_r(&ts.tv_sec, &parts);
  time->wYear = static_cast<WORD>(parts.tm_year + 1900);
  time->wMonth = static_cast<WORD>(parts.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  time->wDay = static_cast<WORD>(parts.tm_mday);
  time->wHour = static_cast<WORD>(parts.tm_hour);
  time->wMinute = static_cast<WORD>(parts.tm_min);
  // tm_sec can be 60 during a leap second. It is clamped to 59, since Windows seconds stop there.
  time->wSecond = static_cast<WORD>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  time->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

}  // namespace

namespace {

// While pinned, GetLocalTime returns the stored value unchanged, and GetSystemTime keeps reading
// the real clock.
struct PinnedTime {
  std::mutex mutex;
  bool pinned = false;
  SYSTEMTIME time{};
};

PinnedTime& Pinned() {
  static PinnedTime* p = new PinnedTime();
  return *p;
}

}  // namespace

namespace platform {
void SetLocalTime(const SYSTEMTIME* time) {
  PinnedTime& p = Pinned();
  std::lock_guard<std::mutex> lock(p.mutex);
  // A null time unpins, and GetLocalTime goes back to the clock.
  p.pinned = time != nullptr;
  if (time) p.time = *time;
}
}  // namespace platform

void GetLocalTime(LPSYSTEMTIME time) {
  if (!time) return;
  {
    PinnedTime& p = Pinned();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.pinned) {
      *time = p.time;
      return;
    }
  }
  FillTime(time, true);
}
void GetSystemTime(LPSYSTEMTIME time) {
  FillTime(time, false);
}

// ---- Memory ------------------------------------------------------------------------------
// A global or local memory handle is the address of its block; the blocks are
// kept in a table so that a stale or foreign handle fails instead of freeing
// what it points at.

namespace {

struct Block {
  // The size asked for, which may be 0 even though one byte is allocated. GlobalSize reports it.
  SIZE_T size;
  int locks;
};

struct Blocks {
  std::mutex mutex;
  std::unordered_map<void*, Block> blocks;
};

Blocks& AllBlocks() {
  static Blocks* b = new Blocks();
  return *b;
}

void* Allocate(UINT flags, SIZE_T bytes) {
  void* p =
      (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Blocks& b = AllBlocks();
  std::lock_guard<std::mutex> lock(b.mutex);
  b.blocks[p] = Block{bytes, 0};
  return p;
}

bool Release(void* p) {
  Blocks& b = AllBlocks();
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    // The entry is erased under the lock before free, so no other thread can find the address once
    // its memory is released. Null or unknown handles free nothing.
    if (!p || b.blocks.erase(p) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
  }
  std::free(p);
  return true;
}

}  // namespace

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct sysinfo info {};
  if (sysinfo(&info) != 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // sysinfo counts in units of mem_unit bytes, and a zero unit is read as 1.
  const ULONGLONG unit = info.mem_unit ? info.mem_unit : 1;
  status->ullTotalPhys = ULONGLONG{info.totalram} * unit;
  status->ullAvailPhys = ULONGLONG{info.freeram + info.bufferram} * unit;
  status->ullTotalPageFile = ULONGLONG{info.totalram + info.totalswap} * unit;
  status->ullAvailPageFile = ULONGLONG{info.freeram + info.freeswap} * unit;
  status->ullTotalVirtual = (ULONGLONG{1} << 47);
  status->ullAvailVirtual = status->ullTotalVirtual;
  status->ullAvailExtendedVirtual = 0;
  status->dwMemoryLoad =
      status->ullTotalPhys ? DWORD(100 - status->ullAvailPhys * 100 / status->ullTotalPhys) : 0;
  return TRUE;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  return static_cast<HGLOBAL>(Allocate(flags, bytes));
}

LPVOID GlobalLock(HGLOBAL memory) {
  Blocks& b = AllBlocks();
  std::lock_guard<std::mutex> lock(b.mutex);
  auto it = b.blocks.find(memory);
  if (it == b.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++it->second.locks;
  // A handle is the block's address, so locking hands back the same pointer.
  return memory;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  Blocks& b = AllBlocks();
  std::lock_guard<std::mutex> lock(b.mutex);
  auto it = b.blocks.find(memory);
  if (it == b.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Unlocking a block that is not locked fails with ERROR_NOT_LOCKED.
  if (it->second.locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  // TRUE while the block stays locked; FALSE with NO_ERROR when it is unlocked.
  if (--it->second.locks > 0) return TRUE;
  SetLastError(NO_ERROR);
  return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (!memory) return nullptr;
  // Null gives null, success gives null, and failure returns the handle unchanged.
  return Release(memory) ? nullptr : memory;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  Blocks& b = AllBlocks();
  std::lock_guard<std::mutex> lock(b.mutex);
  auto it = b.blocks.find(memory);
  if (it == b.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second.size;
}

// Local and Global blocks share one table, so either family's calls accept handles from the other.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  return static_cast<HLOCAL>(Allocate(flags, bytes));
}

HLOCAL LocalFree(HLOCAL memory) {
  if (!memory) return nullptr;
  return Release(memory) ? nullptr : memory;
}
