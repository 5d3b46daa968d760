// Writers' temporaries: made beside the final file, locked while written, found and removed once
// their writer is gone.
#include "platform/writer_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>
#include <cstdio>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string_view>

#include "platform/clock.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "win/base.h"

namespace platform {

namespace {

constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kRandomLength = 6;
constexpr std::size_t kBootLength = 8;
constexpr std::size_t kNameMax = 255;
constexpr int kCreateTries = 100;
constexpr int kMaxNumber = 9999;
// How long a new temporary waits for its lock: a sweeper holds it only while it looks.
constexpr DWORD kLockWaitMs = 5000;
// How many temporaries whose lock was not had in time one Create makes before it gives up.
constexpr int kLockTimeOuts = 3;
// How often a temporary taken from its folder while written is written anew before the
// writer gives up.
constexpr int kReinstateTries = 3;
// The list of kept temporaries (by file name) in the root.
constexpr const char* kKeptList = "/kept-temporaries";
// The name of the file in a writer's own folder (Replace).
constexpr const char* kOwnFile = "file";

bool IsDigits(std::string_view s) {
  if (s.empty() || s.size() > 20) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsHex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A small file of /proc, whole; empty when it cannot be read.
std::string ReadProcFile(const std::string& path) {
  const int fd = OpenRegularFile(path, O_RDONLY);
  if (fd < 0) return {};
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, std::size_t(n));
    if (text.size() > 64 * 1024) break;
  }
  ::close(fd);
  return text;
}

// The start time of process `pid` in clock ticks since boot (field 22 of its stat file); empty
// when no such process runs.
std::string StartTime(pid_t pid) {
  const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name (field 2) may hold blanks and parentheses: the fields after it follow
  // its last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::size_t at = close + 1;
  for (int field = 3; field <= 22; ++field) {
    while (at < stat.size() && stat[at] == ' ') ++at;
    const std::size_t end = stat.find(' ', at);
    if (end == std::string::npos) return {};
    if (field == 22) return IsDigits(stat.substr(at, end - at)) ? stat.substr(at, end - at) : "";
    at = end;
  }
  return {};
}

// The first eight hex digits of this boot's id; "00000000" when the kernel does not say.
const std::string& BootToken() {
  static const std::string token = [] {
    std::string id = ReadProcFile("/proc/sys/kernel/random/boot_id");
    std::string hex;
    for (char c : id)
      if (IsHex(std::string_view(&c, 1)) && hex.size() < kBootLength) hex.push_back(c);
    return hex.size() == kBootLength ? hex : std::string(kBootLength, '0');
  }();
  return token;
}

std::string RandomLetters() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomLength];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
    thread_local std::mt19937 fallback{std::random_device{}()};
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(fallback());
  }
  std::string letters;
  for (unsigned char b : bytes) letters.push_back(kAlphabet[b % 62]);
  return letters;
}

// The parts of a temporary's name.
struct TempName {
  std::string finalName;
  std::string pid, start, boot;
};

bool ParseTempName(std::string_view name, TempName* parts) {
  // .<final>.<pid>-<start>-<boot>.<random>.part
  if (name.size() < 2 || name[0] != '.' || name.size() <= kSuffix.size() ||
      name.substr(name.size() - kSuffix.size()) != kSuffix)
    return false;
  std::string_view rest = name.substr(1, name.size() - 1 - kSuffix.size());
  // <random>
  if (rest.size() < kRandomLength + 1) return false;
  const std::string_view random = rest.substr(rest.size() - kRandomLength);
  for (char c : random)
    if (!IsAlnum(c)) return false;
  rest.remove_suffix(kRandomLength);
  if (rest.back() != '.') return false;
  rest.remove_suffix(1);
  // <pid>-<start>-<boot>
  const std::size_t owner = rest.rfind('.');
  if (owner == std::string_view::npos || owner == 0) return false;
  const std::string_view whose = rest.substr(owner + 1);
  const std::size_t dash1 = whose.find('-');
  const std::size_t dash2 = dash1 == std::string_view::npos ? dash1 : whose.find('-', dash1 + 1);
  if (dash2 == std::string_view::npos) return false;
  const std::string_view pid = whose.substr(0, dash1);
  const std::string_view start = whose.substr(dash1 + 1, dash2 - dash1 - 1);
  const std::string_view boot = whose.substr(dash2 + 1);
  if (!IsDigits(pid) || pid.size() > 10 || !IsDigits(start) || boot.size() != kBootLength ||
      !IsHex(boot))
    return false;
  if (parts) {
    parts->finalName.assign(rest.substr(0, owner));
    parts->pid.assign(pid);
    parts->start.assign(start);
    parts->boot.assign(boot);
  }
  return true;
}

// Whether a temporary's writer is a process of this boot that runs now (its pid with its start
// time).
bool WriterRuns(const TempName& parts) {
  if (parts.boot != BootToken()) return false;
  const long long pid = std::strtoll(parts.pid.c_str(), nullptr, 10);
  if (pid <= 0 || pid > INT32_MAX) return false;
  const std::string start = StartTime(pid_t(pid));
  return !start.empty() && start == parts.start;
}

// Whether a temporary's writer is gone; `lock` is 1 when its lock was free, 0 when held, -1 when
// the file system takes no lock.
bool WriterGone(const TempName& parts, int lock) {
  if (lock == 0) return false;
  if (parts.boot == BootToken()) {
    const long long pid = std::strtoll(parts.pid.c_str(), nullptr, 10);
    if (pid <= 0 || pid > INT32_MAX) return lock == 1;
    const std::string start = StartTime(pid_t(pid));
    return start.empty() || start != parts.start;
  }
  // Another boot, or another machine sharing the folder: only a lock tells.
  return lock == 1;
}

// The file system as a publish meets it: every call that gives a name, makes an unnamed file or
// flushes goes through these, so that a test can meet a file system without one of them (or
// one that fails) at this one place.
struct Limits {
  bool noLinkFromDescriptor = false;
  bool noUnnamedFiles = false;
  bool noReplaceRename = false;
  bool noHardLinks = false;
  int nameError = 0;
  int flushError = 0;
  int folderFlushError = 0;
};
std::mutex g_limitsLock;
Limits g_limits;

Limits CurrentLimits() {
  std::lock_guard<std::mutex> lock(g_limitsLock);
  return g_limits;
}

// 0, or the errno of the call.
int Answer(int result) {
  return result == 0 ? 0 : errno;
}

// Gives the file of descriptor `fd` the name `name` as well, in the folder `folder` (a
// descriptor, or AT_FDCWD for a path): a hard link through /proc, which works for an unnamed
// file made with O_TMPFILE too, and follows no link at `name`.
int LinkDescriptor(const Limits& limits, int fd, const std::string& name, int folder = AT_FDCWD) {
  if (limits.nameError != 0) return limits.nameError;
  if (limits.noLinkFromDescriptor || limits.noHardLinks) return EPERM;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return Answer(::linkat(AT_FDCWD, self, folder, name.c_str(), AT_SYMLINK_FOLLOW));
}

int RenameOver(const Limits& limits, const std::string& from, const std::string& to) {
  if (limits.nameError != 0) return limits.nameError;
  return Answer(::rename(from.c_str(), to.c_str()));
}

int RenameNoReplace(const Limits& limits, const std::string& from, const std::string& to) {
  if (limits.nameError != 0) return limits.nameError;
  if (limits.noReplaceRename) return EINVAL;
  return Answer(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

int HardLink(const Limits& limits, const std::string& from, const std::string& to) {
  if (limits.nameError != 0) return limits.nameError;
  if (limits.noHardLinks) return EPERM;
  return Answer(::link(from.c_str(), to.c_str()));
}

// An unnamed file in `folder` (O_TMPFILE), or -1 with errno set.
int OpenUnnamed(const Limits& limits, const std::string& folder) {
  if (limits.noUnnamedFiles) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// The errors of a file system that has no no-replace rename, or no hard links (FAT answers
// EPERM to a link), or no link from a descriptor (a folder on another mount: EXDEV).
bool NoSuchRename(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}
bool NoSuchLink(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP ||
         error == EMLINK || error == EXDEV;
}

// Whether /proc shows this process's descriptors (the link from a descriptor needs it).
bool DescriptorsShown() {
  static const bool shown = ::access("/proc/self/fd", X_OK) == 0;
  return shown;
}

// The number of names the file of `fd` has; -1 when fstat fails.
long LinkCount(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? long(st.st_nlink) : -1;
}

// The umask, read without changing it (/proc), else by setting and restoring it.
mode_t CurrentUmask() {
  const std::string status = ReadProcFile("/proc/self/status");
  const std::size_t at = status.find("\nUmask:");
  if (at != std::string::npos) return mode_t(std::strtoul(status.c_str() + at + 7, nullptr, 8));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The folder of a path, for open(2).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Flushes a file's data to the disk: 0, or the errno of the flush.
int SyncData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Flushes the folder of `path`, so that a rename in it outlives a power cut: 0, or the errno of
// the step that failed. A file system that cannot flush a folder (EINVAL) has nothing to flush.
int SyncFolderOf(const std::string& path) {
  // A folder this user may write in but not read (a drop folder) cannot be opened to flush.
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == EACCES || errno == EPERM ? 0 : errno;
  int error = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    error = errno == EINVAL ? 0 : errno;
    break;
  }
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

// Whether `path` (never followed) is the file `device`/`inode`.
bool Holds(const std::string& path, dev_t device, ino_t inode) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && st.st_dev == device &&
         st.st_ino == inode;
}

// The whole content of file `fd`, from its start (pread: the offset stays).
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

// Takes flock `how` on `fd`, waiting at most kLockWaitMs on the platform clock: false when the
// lock was not had in time (or the file system takes no lock).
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

// The file names of the temporaries kept for good (WriterTemp::Keep), from the root's list,
// read whole under a shared lock on it (its writer rewrites it in place).
std::set<std::string> KeptNames() {
  std::set<std::string> names;
  const std::string root = Root();
  if (root.empty()) return names;
  const int fd = OpenRegularFile(root + kKeptList, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return names;
  LockWithin(fd, LOCK_SH);  // not had in time: read as it is
  for (const std::string& line : ListLines(ReadWhole(fd))) names.insert(NameOf(line));
  ::close(fd);
  return names;
}

// Adds a kept temporary's host path to the root's list, flushed, and drops the entries whose
// file is gone: 0, or the errno of the step that failed. A path with a line break cannot be
// listed (EINVAL): its read-only mark keeps it.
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

// ".<pid>-<start>-<boot>." of this process, read once per thread and process (a child made by
// fork(2) is another writer and reads its own).
std::string Whose() {
  thread_local pid_t pid = 0;
  thread_local std::string whose;
  if (pid != ::getpid()) {
    pid = ::getpid();
    const std::string start = StartTime(pid);
    whose.assign(1, '.');
    whose.append(std::to_string(pid)).append("-");
    whose.append(start.empty() ? std::string("0") : start).append("-");
    whose.append(BootToken()).append(".");
  }
  return whose;
}

// The path of a new temporary of `finalPath`, with fresh random letters: empty with errno set
// for a path without a file name (EINVAL) or one that leaves none when cut (ENAMETOOLONG).
std::string TempPathFor(const std::string& finalPath) {
  const std::size_t slash = finalPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;
    return {};
  }
  const std::string whose = Whose();
  const std::size_t fixed = 1 + whose.size() + kRandomLength + kSuffix.size();
  if (fixed + name.size() > kNameMax) {
    std::size_t keep = kNameMax > fixed ? kNameMax - fixed : 0;
    // Cut before a UTF-8 continuation byte, never inside a character.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
    if (name.empty()) {
      errno = ENAMETOOLONG;
      return {};
    }
  }
  return folder + "." + name + whose + RandomLetters() + std::string(kSuffix);
}

// Whether the temporary named `tempName` (parsed as `parts`) is one of the file `finalName`:
// it carries that name whole, or, where the name did not fit whole, its start as cut to fit.
bool TempOf(const std::string& tempName, const TempName& parts, const std::string& finalName) {
  if (parts.finalName == finalName) return true;
  const std::size_t carried = parts.finalName.size();
  return carried > 0 && carried < finalName.size() &&
         finalName.compare(0, carried, parts.finalName) == 0 &&
         tempName.size() - carried + finalName.size() > kNameMax;
}

// Makes a folder of the writer's own beside `finalPath` (named by the scheme, 0700, locked):
// its descriptor, with `path` its host path; -1 with errno set.
int MakeOwnFolder(const std::string& finalPath, std::string* path) {
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    const std::string own = TempPathFor(finalPath);
    if (own.empty()) return -1;
    if (::mkdir(own.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    const int folder = ::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (folder >= 0 && ::fstat(folder, &st) == 0 && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0) {
      ::flock(folder, LOCK_EX | LOCK_NB);  // a sweep of another boot leaves a locked one
      *path = own;
      return folder;
    }
    // Something else took the folder's name at once: another name.
    if (folder >= 0) ::close(folder);
  }
  errno = EEXIST;
  return -1;
}

// Removes a gone writer's own folder `name` in `parent` (a folder of this user, 0700, holding
// nothing or only its file): whether it went.
bool RemoveOwnFolder(int parent, const std::string& name, const struct stat& st) {
  if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) return false;
  const int folder =
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return false;
  struct stat opened {};
  bool gone = false;
  if (::fstat(folder, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
      ::flock(folder, LOCK_EX | LOCK_NB) == 0) {
    struct stat file {};
    if (::fstatat(folder, kOwnFile, &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode))
      ::unlinkat(folder, kOwnFile, 0);
    gone = ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;  // only an empty folder goes
  }
  ::close(folder);
  return gone;
}

}  // namespace

WriterTemp::~WriterTemp() {
  Discard();
}

WriterTemp::WriterTemp(WriterTemp&& other) noexcept {
  *this = std::move(other);
}

WriterTemp& WriterTemp::operator=(WriterTemp&& other) noexcept {
  if (this != &other) {
    Discard();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    device_ = other.device_;
    inode_ = other.inode_;
    published_ = other.published_;
    flushed_ = other.flushed_;
    final_ = std::move(other.final_);
    own_ = std::move(other.own_);
    other.own_.clear();
    other.fd_ = -1;
    other.path_.clear();
    other.final_.clear();
    other.published_ = false;
    other.flushed_ = false;
  }
  return *this;
}

bool WriterTemp::Create(const std::string& finalPath) {
  Discard();
  // A sweeper that opened the new file holds its lock for a moment (only one of another boot
  // does: a sweeper of this boot leaves a running writer's file alone): the writer waits for it
  // (a bounded wait on the platform clock), and makes another temporary when that sweeper took
  // the file meanwhile, or held it past the wait. A file system without locks leaves the pid
  // and start time to speak for the writer.
  int timedOut = 0;
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    const std::string path = TempPathFor(finalPath);
    if (path.empty()) return false;
    const int fd = OpenRegularFile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::unlink(path.c_str());
      ::close(fd);
      errno = error;
      return false;
    }
    const bool locked = LockWithin(fd, LOCK_EX);
    if (!locked && errno == EWOULDBLOCK) {
      // A holder that keeps it longer (one stopped on another machine) holds only this file:
      // another temporary is made in its place.
      if (Holds(path, st.st_dev, st.st_ino)) ::unlink(path.c_str());
      ::close(fd);
      if (++timedOut == kLockTimeOuts) break;
      continue;
    }
    if (!Holds(path, st.st_dev, st.st_ino)) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    path_ = path;
    final_ = finalPath;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    published_ = false;
    flushed_ = false;
    return true;
  }
  errno = timedOut > 0 ? ETIMEDOUT : EEXIST;
  return false;
}

bool WriterTemp::StillOurs() const {
  return Holds(path_, device_, inode_);
}

bool WriterTemp::Reinstate(bool unnamed) {
  struct stat st {};
  if (final_.empty() || ::fstat(fd_, &st) != 0) return false;
  // An unnamed file (O_TMPFILE) where the file system has one: nobody can take it from the
  // folder while it is written, and the link from its descriptor names it. Else a temporary of
  // its own beside the final name.
  // Where the file system has no unnamed files, the copy is made in a folder of the writer's
  // own, where nothing else is put or taken.
  WriterTemp named;
  std::string own, ownFile;
  int fresh = unnamed ? OpenUnnamed(CurrentLimits(), FolderOf(final_)) : -1;
  if (fresh < 0 && unnamed) {
    const int folder = MakeOwnFolder(final_, &own);
    if (folder < 0) return false;
    fresh = ::openat(folder, kOwnFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int error = errno;
    ::close(folder);
    if (fresh < 0) {
      ::rmdir(own.c_str());
      errno = error;
      return false;
    }
    ownFile = own + "/" + kOwnFile;
  }
  if (fresh >= 0) {
    ::flock(fresh, LOCK_EX | LOCK_NB);  // nobody else can reach it: had at once
  } else {
    if (!named.Create(final_)) return false;
    fresh = named.fd_;
  }
  // The whole content, from the descriptor this writer holds, with the mode it had.
  char buffer[1 << 16];
  off_t at = 0;
  int error = 0;
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    error = WriteAll(fresh, buffer, std::size_t(n));
    if (error != 0) break;
    at += n;
  }
  struct stat now {};
  if (error == 0 && ::fchmod(fresh, st.st_mode & 07777) != 0) error = errno;
  if (error == 0 && ::fstat(fresh, &now) != 0) error = errno;
  if (error != 0) {
    if (named.fd_ != fresh) ::close(fresh);  // a named one goes with `named`
    if (!own.empty()) {
      ::unlink(ownFile.c_str());
      ::rmdir(own.c_str());
    }
    errno = error;
    return false;
  }
  ::close(fd_);
  DropOwnFolder();  // an earlier copy's
  fd_ = fresh;
  path_ = named.fd_ == fresh ? std::move(named.path_) : ownFile;
  own_ = own;
  named.fd_ = -1;
  named.path_.clear();
  device_ = now.st_dev;
  inode_ = now.st_ino;
  flushed_ = false;
  return true;
}

bool WriterTemp::Flush() {
  if (flushed_) return true;
  const int injected = CurrentLimits().flushError;
  const int error = injected != 0 ? injected : SyncData(fd_);
  flushed_ = error == 0;
  errno = error;
  return flushed_;
}

void WriterTemp::DropTempName() {
  if (StillOurs()) ::unlink(path_.c_str());
  DropOwnFolder();
}

void WriterTemp::DropOwnFolder() {
  if (own_.empty()) return;
  const std::string file = own_ + "/" + kOwnFile;
  if (Holds(file, device_, inode_)) ::unlink(file.c_str());
  ::rmdir(own_.c_str());  // only an empty folder goes
  own_.clear();
}

bool WriterTemp::Published(const std::string& finalPath) {
  path_ = finalPath;
  published_ = true;
  const Limits limits = CurrentLimits();
  const int error =
      limits.folderFlushError != 0 ? limits.folderFlushError : SyncFolderOf(finalPath);
  errno = error;
  return error == 0;
}

bool WriterTemp::NameAnew() {
  const Limits limits = CurrentLimits();
  int reinstated = 0;
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    if (DescriptorsShown()) {
      const std::string fresh = TempPathFor(final_);
      if (fresh.empty()) return false;
      const int error = LinkDescriptor(limits, fd_, fresh);
      if (error == 0) {
        path_ = fresh;
        return true;
      }
      if (error == EEXIST) continue;
      if (error == ENOENT && LinkCount(fd_) == 0) {
        // Its last name was taken meanwhile: a file of no name can be linked only once.
        if (++reinstated > kReinstateTries) break;
        if (!Reinstate(true)) return false;
        if (!path_.empty()) return true;
        continue;
      }
      if (!NoSuchLink(error)) {
        errno = error;
        return false;
      }
    }
    // No link from a descriptor here: a named copy.
    return Reinstate(false);
  }
  errno = ENOENT;
  return false;
}

bool WriterTemp::Replace(const std::string& finalPath) {
  if (fd_ < 0 || published_) {
    errno = EBADF;
    return false;
  }
  if (!Flush()) return false;
  if (!DescriptorsShown()) return ReplaceByName(finalPath);
  const Limits limits = CurrentLimits();
  // The file, by its descriptor, gets a fresh name of its own inside a folder of the writer's
  // own beside the final name (0700, named by the scheme, locked while used), and that name is
  // renamed over the final name: whatever stands at the temporary's name, or is put anywhere in
  // the person's folder meanwhile, is never what is renamed.
  int reinstated = 0;
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    std::string own;
    const int folder = MakeOwnFolder(finalPath, &own);
    if (folder < 0) return false;
    int error = LinkDescriptor(limits, fd_, kOwnFile, folder);
    if (error == 0) error = Answer(::renameat(folder, kOwnFile, AT_FDCWD, finalPath.c_str()));
    if (error != 0) ::unlinkat(folder, kOwnFile, 0);
    ::close(folder);
    ::rmdir(own.c_str());  // only an empty folder goes
    if (error == 0) {
      DropTempName();
      return Published(finalPath);
    }
    if (error == ENOENT && LinkCount(fd_) == 0) {
      // Its name was taken from the folder (a cleaner): written anew into a file nobody can
      // take, and linked from that one.
      if (++reinstated > kReinstateTries) break;
      if (!Reinstate(true) || !Flush()) return false;
      continue;
    }
    if (NoSuchLink(error)) return ReplaceByName(finalPath);
    errno = error;
    return false;
  }
  errno = ENOENT;
  return false;
}

bool WriterTemp::ReplaceByName(const std::string& finalPath) {
  // A file system without a link from a descriptor: the temporary's own name is renamed, once
  // it was checked to hold the file (written anew when not).
  const Limits limits = CurrentLimits();
  for (int reinstated = 0;;) {
    if (!StillOurs()) {
      if (++reinstated > kReinstateTries) {
        errno = ENOENT;
        return false;
      }
      if (!Reinstate(false) || !Flush()) return false;
    }
    const int error = RenameOver(limits, path_, finalPath);
    if (error == 0) return Published(finalPath);
    if (error == ENOENT && !StillOurs()) continue;
    errno = error;
    return false;
  }
}

bool WriterTemp::TakeFreeName(const std::string& finalPath, Placement* placement) {
  if (placement) *placement = Placement::None;
  if (fd_ < 0 || published_) {
    errno = EBADF;
    return false;
  }
  if (!Flush()) return false;
  const Limits limits = CurrentLimits();
  if (!DescriptorsShown()) return TakeFreeNameByName(finalPath, placement);
  // The file, by its descriptor, is linked to the name: taken (EEXIST) means the next free one.
  // Nothing at a name is replaced or followed, and whatever stands at the temporary's name
  // meanwhile is never what gets the name.
  int reinstated = 0;
  for (int n = 0; n <= kMaxNumber; ++n) {
    const std::string name = n == 0 ? finalPath : NumberedName(finalPath, n);
    const int error = LinkDescriptor(limits, fd_, name);
    if (error == 0) {
      DropTempName();
      if (placement) *placement = n == 0 ? Placement::AsAsked : Placement::FreeName;
      return Published(name);
    }
    if (error == EEXIST) continue;
    if (error == ENOENT && LinkCount(fd_) == 0) {
      // Its name was taken from the folder (a cleaner): written anew into a file nobody can
      // take, and linked from that one; the same name again.
      if (++reinstated > kReinstateTries) {
        errno = ENOENT;
        return false;
      }
      if (!Reinstate(true) || !Flush()) return false;
      --n;
      continue;
    }
    if (NoSuchLink(error)) return TakeFreeNameByName(finalPath, placement);
    errno = error;
    return false;
  }
  errno = EEXIST;
  return false;
}

bool WriterTemp::TakeFreeNameByName(const std::string& finalPath, Placement* placement) {
  // A file system without a link from a descriptor: the temporary's own name is given, once it
  // was checked to hold the file (written anew when not), by the no-replace rename; where the
  // file system has none, by a hard link; where it has neither, by an empty file made
  // exclusively at the name, which the rename then replaces.
  enum class Way { NoReplaceRename, HardLink, Placeholder };
  const Limits limits = CurrentLimits();
  Way way = limits.noReplaceRename ? (limits.noHardLinks ? Way::Placeholder : Way::HardLink)
                                   : Way::NoReplaceRename;
  int reinstated = 0;
  for (int n = 0; n <= kMaxNumber; ++n) {
    if (!StillOurs()) {
      if (++reinstated > kReinstateTries) {
        errno = ENOENT;
        return false;
      }
      if (!Reinstate(false) || !Flush()) return false;
    }
    const std::string name = n == 0 ? finalPath : NumberedName(finalPath, n);
    int error = 0;
    if (way == Way::NoReplaceRename) {
      error = RenameNoReplace(limits, path_, name);
      if (NoSuchRename(error)) way = limits.noHardLinks ? Way::Placeholder : Way::HardLink;
    }
    if (way == Way::HardLink) {
      error = HardLink(limits, path_, name);
      if (error == 0) DropTempName();
      if (NoSuchLink(error)) way = Way::Placeholder;
    }
    if (way == Way::Placeholder) {
      // An empty file made here, exclusively, holds the name; the rename replaces only that
      // file (one put in its place meanwhile is left and the name counts as taken).
      const int held = OpenRegularFile(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      error = held < 0 ? errno : 0;
      if (held >= 0) {
        struct stat mine {};
        const bool ours = ::fstat(held, &mine) == 0 && Holds(name, mine.st_dev, mine.st_ino);
        error = ours ? RenameOver(limits, path_, name) : EEXIST;
        if (error != 0 && ours) ::unlink(name.c_str());
        ::close(held);
      }
    }
    if (error == 0) {
      if (placement) *placement = n == 0 ? Placement::AsAsked : Placement::FreeName;
      return Published(name);
    }
    if (error == ENOENT && !StillOurs()) {
      --n;  // the same name again, for the file written anew
      continue;
    }
    if (error != EEXIST) {
      errno = error;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

bool WriterTemp::GiveNewFileMode() {
  return fd_ >= 0 && ::fchmod(fd_, 0666 & ~CurrentUmask()) == 0;
}

bool WriterTemp::Keep() {
  if (published_) {
    Close();
    errno = EALREADY;
    return false;
  }
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // Whole and flushed under a name of its own (the temporary's, or a new one when that was taken
  // from the folder: the content written anew where it could not be linked), marked kept by its
  // path on the root's list, which every sweep reads, and made read-only. Every step is taken
  // whatever one before it answered: a file whose place holds it and that one mark took is told
  // as kept, even when its flush failed (the person must know where it is).
  int error = 0;
  // A copy in the writer's own folder is given a name in the person's folder.
  const bool renamed = !StillOurs() || !own_.empty();
  if (renamed && !NameAnew()) error = errno;
  if (renamed && StillOurs() && path_.find(own_ + "/") != 0) DropOwnFolder();
  if (!Flush() && error == 0) error = errno;
  const int noted = StillOurs() ? NoteKept(path_) : ENOENT;
  const int readOnly = ::fchmod(fd_, 0444 & ~CurrentUmask()) == 0 ? 0 : errno;
  const bool marked = noted == 0 || readOnly == 0;
  if (!marked && error == 0) error = noted;
  if (renamed && !path_.empty()) SyncFolderOf(path_);  // its new name
  const bool held = marked && StillOurs();
  if (!Close() && error == 0) error = errno;
  if (!held && error == 0) error = ENOENT;
  errno = error;
  return held;
}

bool WriterTemp::Close() {
  // errno is set only by a failure: a discard on the way out keeps the caller's.
  const int before = errno;
  int error = 0;
  if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR) error = errno;
  fd_ = -1;
  errno = error != 0 ? error : before;
  return error == 0;
}

void WriterTemp::Discard() {
  const int before = errno;  // a discard keeps the caller's errno
  if (fd_ >= 0 && !published_ && StillOurs()) ::unlink(path_.c_str());
  DropOwnFolder();
  Close();
  path_.clear();
  final_.clear();
  published_ = false;
  flushed_ = false;
  errno = before;
}

std::string NumberedName(const std::string& path, int n) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= nameAt) dot = path.size();
  const std::string number = " (" + std::to_string(n) + ")";
  std::size_t stemEnd = dot;
  const std::size_t length = path.size() - nameAt + number.size();
  if (length > kNameMax) {
    stemEnd = dot > nameAt + (length - kNameMax) ? dot - (length - kNameMax) : nameAt;
    while (stemEnd > nameAt && (static_cast<unsigned char>(path[stemEnd]) & 0xC0) == 0x80)
      --stemEnd;
  }
  return path.substr(0, stemEnd) + number + path.substr(dot);
}

void SimulateFileSystem(const SimulatedFileSystem& fs) {
  std::lock_guard<std::mutex> lock(g_limitsLock);
  g_limits.noLinkFromDescriptor = fs.noLinkFromDescriptor;
  g_limits.noUnnamedFiles = fs.noUnnamedFiles;
  g_limits.noReplaceRename = fs.noReplaceRename;
  g_limits.noHardLinks = fs.noHardLinks;
  g_limits.nameError = fs.nameError;
  g_limits.flushError = fs.flushError;
  g_limits.folderFlushError = fs.folderFlushError;
}

void SimulateNameTakingLimits(bool noReplaceRename, bool noHardLinks, int renameError) {
  SimulatedFileSystem fs;
  fs.noReplaceRename = noReplaceRename;
  fs.noHardLinks = noHardLinks;
  fs.nameError = renameError;
  SimulateFileSystem(fs);
}

bool IsWriterTempName(const std::string& name, std::string* finalName) {
  TempName parts;
  if (!ParseTempName(name, &parts)) return false;
  if (finalName) *finalName = parts.finalName;
  return true;
}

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
    // A temporary on the root's list, or a read-only one, was kept by its writer: a whole file
    // that could get no name.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A writer's own folder (0700, holding nothing but its file) goes with its writer.
    if (S_ISDIR(st.st_mode)) {
      if (!WriterRuns(parts) && RemoveOwnFolder(dirFd, name, st)) ++removed;
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || !(st.st_mode & S_IWUSR)) continue;
    // A writer of this boot that runs is alive whatever its lock says: its temporary is not
    // even opened, so that no sweep holds a live writer's lock while it takes it. Nor is a kept
    // one.
    if (WriterRuns(parts)) continue;
    if (!kept) kept.emplace(KeptNames());
    if (kept->count(name) != 0) continue;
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
  const std::size_t slash = finalPath.rfind('/');
  const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  if (name.empty()) return 0;
  return RemoveDeadWriterTemps(slash == std::string::npos ? "." : finalPath.substr(0, slash + 1),
                               name);
}

}  // namespace platform
