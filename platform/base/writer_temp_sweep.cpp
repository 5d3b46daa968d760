// The sweep: what a killed writer left (its temporary, its own folder) is removed by the next
// writer, and nothing else is: not a live writer's file, not a kept one, not a look-alike, and no
// link is followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>

#include "platform/regular_file.h"
#include "writer_temp_internal.h"

namespace platform {

namespace writer_temp_detail {

bool RemoveOwnFolder(int parent, const std::string& name, const struct stat& st,
                     const std::set<std::string>& kept) {
  if (st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0700) return false;
  const int folder =
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return false;
  struct stat opened {};
  bool gone = false;
  // Its writer holds the folder's lock while it uses it (a writer of another boot or machine
  // is known by that alone).
  if (::fstat(folder, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
      ::flock(folder, LOCK_EX | LOCK_NB) == 0) {
    struct stat file {};
    // A kept file never stays in an own folder; one that did all the same stays.
    const bool keep = IsKept(kept, name + "/" + kOwnFile);
    if (!keep && ::fstatat(folder, kOwnFile, &file, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(file.st_mode) && (file.st_mode & S_IWUSR))
      ::unlinkat(folder, kOwnFile, 0);
    gone = ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;  // only an empty folder goes
  }
  ::close(folder);
  return gone;
}

}  // namespace writer_temp_detail

using namespace writer_temp_detail;

int RemoveDeadWriterTemps(const std::string& folder, const std::string& finalName) {
  const int dirFd = ::open(folder.empty() ? "." : folder.c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (dirFd < 0) return 0;
  const int listFd = ::dup(dirFd);
  DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!dir) {
    if (listFd >= 0) ::close(listFd);
    ::close(dirFd);
    return 0;
  }
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::optional<std::set<std::string>> kept;  // read at the first temporary of no running writer
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    TempName parts;
    if (!ParseTempName(name, &parts)) continue;
    if (!finalName.empty() && !TempOf(name, parts, finalName)) continue;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A writer of this boot that runs is alive whatever its lock says: its files are not even
    // opened, so that no sweep holds a live writer's lock while it takes it.
    if (WriterRuns(parts)) continue;
    if (!kept) kept.emplace(KeptEntries());
    if (S_ISDIR(st.st_mode)) {
      if (RemoveOwnFolder(dirFd, name, st, *kept)) ++removed;
      continue;
    }
    // A temporary on the root's list, or a read-only one, was kept by its writer: a whole file
    // that could get no name. (A writer gives a live temporary a read-only mode only once the
    // file has its final name.)
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || !(st.st_mode & S_IWUSR)) continue;
    if (IsKept(*kept, name)) continue;
    const int fd = OpenRegularFile(base + name, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      ::close(fd);
      continue;
    }
    int lock = 1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) lock = errno == EWOULDBLOCK ? 0 : -1;
    struct stat now {};
    if (WriterGone(parts, lock) && ::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == opened.st_dev && now.st_ino == opened.st_ino &&
        ::unlinkat(dirFd, name.c_str(), 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  ::close(dirFd);
  return removed;
}

int RemoveDeadWriterTempsOf(const std::string& finalPath) {
  const SplitPath parts(finalPath);
  if (parts.name.empty()) return 0;
  return RemoveDeadWriterTemps(parts.Folder(), parts.name);
}

}  // namespace platform
