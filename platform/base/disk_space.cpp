// GetDiskFreeSpaceExA: the figures of the file system that holds a folder (statvfs).
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>

#include "internal.h"
#include "platform/root.h"
#include "platform/system.h"
#include "win/base.h"

namespace {

// The test's figure; kNotSet when the file system answers.
constexpr std::int64_t kNotSet = INT64_MIN;
// Atomic so a test can set it while another thread calls. A value of -1 makes the call fail with
// ERROR_NOT_READY.
std::atomic<std::int64_t> g_testFreeBytes{kNotSet};

void Put(PULARGE_INTEGER out, ULONGLONG value) {
  if (out) out->QuadPart = value;
}

}  // namespace

namespace platform {
void SetDiskFreeSpace(std::int64_t freeBytes) {
  // Any negative value collapses to -1, so SetDiskFreeSpace(INT64_MIN) means fail, not reset.
  g_testFreeBytes = freeBytes < 0 ? -1 : freeBytes;
}
void ResetDiskFreeSpace() {
  g_testFreeBytes = kNotSet;
}
}  // namespace platform

BOOL GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) {
  // A null or empty folder means the current folder.
  const std::string path = directory && *directory ? platform::HostPath(directory) : ".";
  struct statvfs fs;
  if (::statvfs(path.c_str(), &fs) != 0) {
    SetLastError(platform::detail::ErrorFromErrno(errno, path));
    return FALSE;
  }
  // statvfs still runs first, so a missing folder fails even when a test figure is set.
  const std::int64_t test = g_testFreeBytes;
  if (test != kNotSet) {
    if (test < 0) {
      SetLastError(ERROR_NOT_READY);
      return FALSE;
    }
    Put(freeToCaller, ULONGLONG(test));
    Put(total, ULONGLONG(test));
    Put(totalFree, ULONGLONG(test));
    return TRUE;
  }
  // Counts are in f_frsize units, or f_bsize when that is 0; 1000 available blocks of 4096 bytes
  // give 4096000.
  const ULONGLONG unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  Put(freeToCaller, ULONGLONG(fs.f_bavail) * unit);
  Put(total, ULONGLONG(fs.f_blocks) * unit);
  Put(totalFree, ULONGLONG(fs.f_bfree) * unit);
  return TRUE;
}
