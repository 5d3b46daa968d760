// The file system as a publish meets it. File systems differ in what they offer (FAT and exFAT
// through FUSE have no hard links, no no-replace rename and no modes; NTFS through FUSE no
// no-replace rename and no link from a descriptor; some have no unnamed files), and a disk can
// fail a flush: every such call goes through here, where a test can make the file system lack
// one of them or fail, and what the writer learns of a file system is kept here.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "writer_temp_internal.h"

namespace platform {

namespace writer_temp_detail {

namespace {

std::mutex g_simulatedLock;
SimulatedFileSystem g_simulated;

// The file systems where a writer's own folder serves for nothing (NoOwnFolderOn). A device
// number freed by an unmount can be given to the next mount: the file system's kind goes with
// it.
using FileSystemId = std::pair<dev_t, long>;
std::mutex g_noOwnFolderLock;
std::set<FileSystemId> g_noOwnFolder;

FileSystemId FileSystemOf(int fd) {
  struct stat st {};
  struct statfs fs {};
  if (::fstat(fd, &st) != 0) return {0, 0L};
  return {st.st_dev, ::fstatfs(fd, &fs) == 0 ? long(fs.f_type) : 0L};
}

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

int OpenUnnamed(const SimulatedFileSystem& fs, const std::string& folder) {
  if (fs.noUnnamedFiles) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

int FlushData(const SimulatedFileSystem& fs, int fd) {
  return fs.flushError != 0 ? fs.flushError : SyncData(fd);
}

int FlushFolderOf(const SimulatedFileSystem& fs, const std::string& path) {
  if (fs.folderFlushError != 0) return fs.folderFlushError;
  // A folder this user may write in but not read (a drop folder) cannot be opened to flush.
  const int fd =
      ::open(SplitPath(path).Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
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

bool NoOwnFolderOn(int fd) {
  const FileSystemId id = FileSystemOf(fd);
  std::lock_guard<std::mutex> lock(g_noOwnFolderLock);
  return g_noOwnFolder.count(id) != 0;
}

void NoteNoOwnFolderOn(int fd) {
  const FileSystemId id = FileSystemOf(fd);
  std::lock_guard<std::mutex> lock(g_noOwnFolderLock);
  g_noOwnFolder.insert(id);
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

}  // namespace writer_temp_detail

void SimulateFileSystem(const SimulatedFileSystem& fs) {
  using namespace writer_temp_detail;
  {
    std::lock_guard<std::mutex> lock(g_simulatedLock);
    g_simulated = fs;
  }
  // What was learnt of a file system was its answers under the simulation before.
  std::lock_guard<std::mutex> lock(g_noOwnFolderLock);
  g_noOwnFolder.clear();
}

}  // namespace platform
