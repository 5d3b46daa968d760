// The list of kept files: a whole file that could be given no name is kept where it was written
// (WriterTemp::Keep), and its host path goes on a list in the root that every sweep reads, so
// that no sweep takes it, also once the person has made it writable again.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/regular_file.h"
#include "platform/root.h"
#include "writer_temp_internal.h"

namespace platform::writer_temp_detail {

namespace {

// The list, in the root.
constexpr const char* kKeptList = "/kept-temporaries";

// The lines of the list of kept temporaries: host paths (bare file names in lists of earlier
// versions).
std::vector<std::string> ListLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace

std::set<std::string> KeptEntries() {
  std::set<std::string> entries;
  const std::string root = Root();
  if (root.empty()) return entries;
  const int fd = OpenRegularFile(root + kKeptList, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return entries;
  // Its writer rewrites it in place: read under a shared lock (not had in time: read as it is).
  LockWithin(fd, LOCK_SH);
  for (std::string& line : ListLines(ReadWhole(fd))) entries.insert(std::move(line));
  ::close(fd);
  return entries;
}

bool IsKept(const std::set<std::string>& kept, const std::string& relative) {
  // An entry is a host path; lists of earlier versions hold bare file names. The folder is not
  // compared: a temporary's name is unique by its random letters, and a folder can be spelt in
  // more than one way.
  for (const std::string& entry : kept) {
    if (entry == relative) return true;
    if (entry.size() > relative.size() && entry[entry.size() - relative.size() - 1] == '/' &&
        entry.compare(entry.size() - relative.size(), relative.size(), relative) == 0)
      return true;
  }
  return false;
}

// A path with a line break cannot be listed (EINVAL): its read-only mark keeps it.
int NoteKept(const std::string& path) {
  if (path.find('\n') != std::string::npos) return EINVAL;
  const std::string root = Root();
  if (root.empty()) return EACCES;
  const int fd = OpenRegularFile(root + kKeptList, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  int error = 0;
  if (LockWithin(fd, LOCK_EX)) {
    const std::string old = ReadWhole(fd);
    std::string text;
    bool dropped = false;
    for (const std::string& line : ListLines(old)) {
      struct stat st {};
      // A bare name of an earlier list cannot be looked for: it stays.
      if (line == path || (line[0] == '/' && ::lstat(line.c_str(), &st) != 0 && errno == ENOENT)) {
        dropped = true;
        continue;
      }
      text += line + "\n";
    }
    // Whole lines only: an earlier writer's last line cut short is ended first.
    const bool ended = old.empty() || old.back() == '\n';
    if (dropped) {
      text += path + "\n";
      error = WriteAllAt(fd, text.data(), text.size(), 0);
      if (error == 0 && ::ftruncate(fd, off_t(text.size())) != 0) error = errno;
    } else {
      std::string line(ended ? 0 : 1, '\n');
      line.append(path).push_back('\n');
      error = WriteAllAt(fd, line.data(), line.size(), off_t(old.size()));
    }
  } else {
    // The list's lock not had in time: the entry is added at its end as it is.
    const std::string line = path + "\n";
    const off_t end = ::lseek(fd, 0, SEEK_END);
    error = end < 0 ? errno : WriteAllAt(fd, line.data(), line.size(), end);
  }
  if (error == 0) error = SyncData(fd);
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

}  // namespace platform::writer_temp_detail
