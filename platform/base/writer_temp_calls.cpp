// The file system as a publish meets it. File systems differ in what they offer (FAT and exFAT
// through FUSE have no hard links, no no-replace rename and no modes; some have no unnamed
// files), and a disk can fail a flush: every such call goes through here, where a test can make
// the file system lack one of them or fail.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "win/base.h"
#include "writer_temp_internal.h"

namespace platform {

namespace writer_temp_detail {

namespace {

// How long a lock is waited for: a sweeper holds one only while it looks.
constexpr DWORD kLockWaitMs = 5000;

std::mutex g_simulatedLock;
SimulatedFileSystem g_simulated;

// 0, or the errno of the call.
int Answer(int result) {
  return result == 0 ? 0 : errno;
}

}  // namespace

SimulatedFileSystem CurrentFileSystem() {
  std::lock_guard<std::mutex> lock(g_simulatedLock);
  return g_simulated;
}

int LinkDescriptor(const SimulatedFileSystem& fs, int fd, int at, const std::string& name) {
  if (fs.nameError != 0) return fs.nameError;
  if (fs.noLinkFromDescriptor || fs.noHardLinks) return EPERM;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return Answer(::linkat(AT_FDCWD, self, at, name.c_str(), AT_SYMLINK_FOLLOW));
}

int RenameOver(const SimulatedFileSystem& fs, int fromAt, const std::string& from, int toAt,
               const std::string& to) {
  if (fs.nameError != 0) return fs.nameError;
  return Answer(::renameat(fromAt, from.c_str(), toAt, to.c_str()));
}

int RenameNoReplace(const SimulatedFileSystem& fs, int fromAt, const std::string& from, int toAt,
                    const std::string& to) {
  if (fs.nameError != 0) return fs.nameError;
  if (fs.noReplaceRename) return EINVAL;
  return Answer(::renameat2(fromAt, from.c_str(), toAt, to.c_str(), RENAME_NOREPLACE));
}

int HardLink(const SimulatedFileSystem& fs, int fromAt, const std::string& from, int toAt,
             const std::string& to) {
  if (fs.nameError != 0) return fs.nameError;
  if (fs.noHardLinks) return EPERM;
  return Answer(::linkat(fromAt, from.c_str(), toAt, to.c_str(), 0));
}

int OpenUnnamed(const SimulatedFileSystem& fs, const std::string& folder) {
  if (fs.noUnnamedFiles) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

int SyncData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int FlushData(const SimulatedFileSystem& fs, int fd) {
  return fs.flushError != 0 ? fs.flushError : SyncData(fd);
}

int FlushFolderOf(const SimulatedFileSystem& fs, const std::string& path) {
  if (fs.folderFlushError != 0) return fs.folderFlushError;
  // A folder this user may write in but not read (a drop folder) cannot be opened to flush.
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == EACCES || errno == EPERM ? 0 : errno;
  int error = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // A file system that cannot flush a folder has nothing to flush.
    error = errno == EINVAL ? 0 : errno;
    break;
  }
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

bool DescriptorsShown() {
  static const bool shown = ::access("/proc/self/fd", X_OK) == 0;
  return shown;
}

bool NoSuchRename(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

bool NoSuchLink(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP ||
         error == EMLINK || error == EXDEV;
}

bool NoModes(int error) {
  return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EPERM;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Holds(const std::string& path, dev_t device, ino_t inode) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && st.st_dev == device &&
         st.st_ino == inode;
}

bool PrivateMode(mode_t mode) {
  return (mode & 077) == 0;
}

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

std::string ReadWhole(int fd) {
  std::string text;
  char buffer[1 << 14];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, std::size_t(n));
    at += n;
  }
  return text;
}

}  // namespace writer_temp_detail

void SimulateFileSystem(const SimulatedFileSystem& fs) {
  std::lock_guard<std::mutex> lock(writer_temp_detail::g_simulatedLock);
  writer_temp_detail::g_simulated = fs;
}

}  // namespace platform
