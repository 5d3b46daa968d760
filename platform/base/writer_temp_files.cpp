// Small file helpers of the writer temporary: a path's parts, whether a name still holds a file,
// a bounded lock wait, and reading a file whole.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/clock.h"
#include "platform/regular_file.h"
#include "win/base.h"
#include "writer_temp_internal.h"

namespace platform::writer_temp_detail {

namespace {

// How long a lock is waited for: a sweeper holds one only while it looks.
constexpr DWORD kLockWaitMs = 5000;

}  // namespace

// Splits at the last slash, the folder keeping it: "a/b.txt" gives folder "a/" and name "b.txt",
// and "a/" gives an empty name.
SplitPath::SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    name = path;
  } else {
    folder = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
  }
}

std::string SplitPath::Folder() const {
  return folder.empty() ? "." : folder;
}

bool Holds(const std::string& path, dev_t device, ino_t inode) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && st.st_dev == device &&
         st.st_ino == inode;
}

// Only the group and other bits count, so setuid, setgid and sticky bits pass: 02700 is private,
// 0710 is not.
bool PrivateMode(mode_t mode) {
  return (mode & 077) == 0;
}

// Tries without blocking and sleeps between tries, the pause doubling 1, 2, 4, 8, 16 ms and then
// staying at 20, never past the deadline; any error but EWOULDBLOCK fails at once.
bool LockWithin(int fd, int how) {
  const Deadline deadline = Deadline::After(kLockWaitMs);
  DWORD pause = 1;
  while (::flock(fd, how | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || deadline.Passed()) return false;
    Sleep(static_cast<DWORD>(std::min<std::uint64_t>(pause, deadline.LeftMs())));
    pause = std::min<DWORD>(pause * 2, 20);
  }
  return true;
}

// pread at an offset kept here, a retry on EINTR, and a zero read taken as the end.
int ReadEach(int fd, const std::function<int(const char* data, std::size_t size)>& take) {
  char buffer[1 << 16];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (const int error = take(buffer, std::size_t(n)); error != 0) return error;
    at += n;
  }
}

std::string ReadWhole(int fd, std::size_t limit) {
  std::string text;
  // Appends only up to `limit`, then answers EFBIG to stop the reads; that answer is dropped, so
  // the text is simply cut at `limit`.
  ReadEach(fd, [&text, limit](const char* data, std::size_t size) {
    text.append(data, std::min(size, limit - text.size()));
    return text.size() < limit ? 0 : EFBIG;
  });
  return text;
}

std::string ReadSmallFile(const std::string& path) {
  const int fd = OpenRegularFile(path, O_RDONLY);
  if (fd < 0) return {};
  // More than 64 KiB is cut off.
  std::string text = ReadWhole(fd, 64 * 1024);
  ::close(fd);
  return text;
}

int SyncData(int fd) {
  // Retried for as long as it is interrupted.
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace platform::writer_temp_detail
