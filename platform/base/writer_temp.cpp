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

#include <atomic>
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

std::atomic<bool> g_noReplaceRename{false};
std::atomic<bool> g_noHardLinks{false};
std::atomic<int> g_renameError{0};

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

// How a name is taken where the file system lacks one of the ways.
enum class Way { NoReplaceRename, HardLink, Placeholder };

// The errors of a file system that has no no-replace rename, or no hard links (FAT answers
// EPERM to a link).
bool NoSuchRename(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}
bool NoSuchLink(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP ||
         error == EMLINK;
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

// Writes all of `size` bytes: 0, or the errno of the write that failed.
int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    size -= std::size_t(n);
  }
  return 0;
}

// The file names of the temporaries kept for good (WriterTemp::Keep), from the root's list.
std::set<std::string> KeptNames() {
  std::set<std::string> names;
  const std::string root = Root();
  if (root.empty()) return names;
  const std::string text = ReadProcFile(root + kKeptList);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) names.insert(text.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// Adds a kept temporary's file name to the root's list, flushed: 0, or the errno of the step
// that failed.
int NoteKept(const std::string& name) {
  const std::string root = Root();
  if (root.empty()) return EACCES;
  const int fd =
      OpenRegularFile(root + kKeptList, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  const std::string line = name + "\n";
  int error = WriteAll(fd, line.data(), line.size());
  if (error == 0) error = SyncData(fd);
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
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
    final_ = std::move(other.final_);
    other.fd_ = -1;
    other.path_.clear();
    other.final_.clear();
    other.published_ = false;
  }
  return *this;
}

bool WriterTemp::Create(const std::string& finalPath) {
  Discard();
  const std::size_t slash = finalPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;
    return false;
  }
  const std::string start = StartTime(::getpid());
  const std::string whose = "." + std::to_string(::getpid()) + "-" +
                            (start.empty() ? std::string("0") : start) + "-" + BootToken() + ".";
  const std::size_t fixed = 1 + whose.size() + kRandomLength + kSuffix.size();
  if (fixed + name.size() > kNameMax) {
    std::size_t keep = kNameMax > fixed ? kNameMax - fixed : 0;
    // Cut before a UTF-8 continuation byte, never inside a character.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
    if (name.empty()) {
      errno = ENAMETOOLONG;
      return false;
    }
  }
  // A sweeper that opened the new file holds its lock for a moment (only one of another boot
  // does: a sweeper of this boot leaves a running writer's file alone): the writer waits for it
  // (a bounded wait on the platform clock), and makes another temporary when that sweeper took
  // the file meanwhile, or held it past the wait. A file system without locks leaves the pid
  // and start time to speak for the writer.
  int timedOut = 0;
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    const Deadline deadline = Deadline::After(kLockWaitMs);
    const std::string path = folder + "." + name + whose + RandomLetters() + std::string(kSuffix);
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
    DWORD pause = 1;  // doubled up to 20 ms between tries
    int error = 0;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) break;  // no locks here
      if (deadline.Passed()) {
        error = ETIMEDOUT;
        break;
      }
      Sleep(static_cast<DWORD>(std::min<std::uint64_t>(pause, deadline.LeftMs())));
      pause = std::min<DWORD>(pause * 2, 20);
    }
    if (error != 0) {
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
    return true;
  }
  errno = timedOut > 0 ? ETIMEDOUT : EEXIST;
  return false;
}

bool WriterTemp::StillOurs() const {
  return Holds(path_, device_, inode_);
}

bool WriterTemp::Reinstate() {
  struct stat st {};
  if (final_.empty() || ::fstat(fd_, &st) != 0) return false;
  WriterTemp fresh;
  if (!fresh.Create(final_)) return false;
  // The whole content, from the descriptor this writer holds, with the mode it had.
  char buffer[1 << 16];
  off_t at = 0;
  int error = 0;
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    error = WriteAll(fresh.fd_, buffer, std::size_t(n));
    if (error != 0) break;
    at += n;
  }
  if (error == 0 && ::fchmod(fresh.fd_, st.st_mode & 07777) != 0) error = errno;
  if (error != 0) {
    errno = error;
    return false;  // the fresh one goes with `fresh`
  }
  ::close(fd_);
  fd_ = fresh.fd_;
  path_ = std::move(fresh.path_);
  device_ = fresh.device_;
  inode_ = fresh.inode_;
  fresh.fd_ = -1;
  fresh.path_.clear();
  return true;
}

bool WriterTemp::ReadyToPublish(int* reinstated, bool* flushed) {
  if (!StillOurs()) {
    if (++*reinstated > kReinstateTries) {
      errno = ENOENT;
      return false;
    }
    if (!Reinstate()) return false;
    *flushed = false;
  }
  if (*flushed) return true;
  const int error = SyncData(fd_);
  errno = error;
  *flushed = error == 0;
  return error == 0;
}

bool WriterTemp::Published(const std::string& finalPath) {
  path_ = finalPath;
  published_ = true;
  const int error = SyncFolderOf(finalPath);
  errno = error;
  return error == 0;
}

bool WriterTemp::Replace(const std::string& finalPath) {
  if (fd_ < 0 || published_) {
    errno = EBADF;
    return false;
  }
  int reinstated = 0;
  bool flushed = false;
  for (;;) {
    if (!ReadyToPublish(&reinstated, &flushed)) return false;
    if (::rename(path_.c_str(), finalPath.c_str()) != 0) {
      // The temporary taken from its folder meanwhile is written anew.
      if (errno == ENOENT && !StillOurs()) continue;
      return false;
    }
    // A file put in the temporary's place just before the rename took the name: this writer's
    // file is written anew and replaces it.
    if (Holds(finalPath, device_, inode_)) return Published(finalPath);
  }
}

bool WriterTemp::TakeFreeName(const std::string& finalPath, Placement* placement) {
  if (placement) *placement = Placement::None;
  if (fd_ < 0 || published_) {
    errno = EBADF;
    return false;
  }
  Way way =
      g_noReplaceRename ? (g_noHardLinks ? Way::Placeholder : Way::HardLink) : Way::NoReplaceRename;
  int reinstated = 0;
  bool flushed = false;
  for (int n = 0; n <= kMaxNumber; ++n) {
    // A temporary taken from its folder (a cleaner, a sweep of another machine) is written
    // anew from the descriptor this writer holds.
    if (!ReadyToPublish(&reinstated, &flushed)) return false;
    const std::string name = n == 0 ? finalPath : NumberedName(finalPath, n);
    int error = 0;
    if (way == Way::NoReplaceRename) {
      if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) != 0)
        error = errno;
      if (NoSuchRename(error)) way = g_noHardLinks ? Way::Placeholder : Way::HardLink;
    }
    if (way == Way::HardLink) {
      error = ::link(path_.c_str(), name.c_str()) != 0 ? errno : 0;
      if (error == 0) ::unlink(path_.c_str());
      if (NoSuchLink(error)) way = Way::Placeholder;
    }
    if (way == Way::Placeholder) {
      // An empty file made here, exclusively, holds the name; the rename replaces only that
      // file (one put in its place meanwhile is left and the name counts as taken).
      const int held = OpenRegularFile(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      error = held < 0 ? errno : 0;
      if (held >= 0) {
        struct stat mine {
        }, now{};
        const bool ours = ::fstat(held, &mine) == 0 && ::lstat(name.c_str(), &now) == 0 &&
                          now.st_dev == mine.st_dev && now.st_ino == mine.st_ino;
        error = !ours                                        ? EEXIST
                : g_renameError                              ? g_renameError.load()
                : ::rename(path_.c_str(), name.c_str()) != 0 ? errno
                                                             : 0;
        if (error != 0 && ours) ::unlink(name.c_str());
        ::close(held);
      }
    }
    if (error == 0) {
      // The name holds this writer's file, or one put in the temporary's place just before:
      // that one keeps the name, and this writer's file is written anew for the next.
      if (!Holds(name, device_, inode_)) continue;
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
  // Whole and flushed where it is (written anew when it was taken from its folder), marked kept
  // by its name on the root's list, which every sweep reads, and made read-only. Every step is
  // taken whatever one before it answered: a file whose place holds it and that one mark took is
  // told as kept, even when its flush failed (the person must know where it is).
  int error = 0;
  bool marked = true;
  if (!published_) {
    int reinstated = 0;
    bool flushed = false;
    if (!ReadyToPublish(&reinstated, &flushed)) error = errno;
    const int noted = NoteKept(NameOf(path_));
    const int readOnly = ::fchmod(fd_, 0444 & ~CurrentUmask()) == 0 ? 0 : errno;
    marked = noted == 0 || readOnly == 0;
    if (!marked && error == 0) error = noted;
    if (reinstated > 0) SyncFolderOf(path_);  // its new name; the old one was there before
  }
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
  Close();
  path_.clear();
  final_.clear();
  published_ = false;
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

void SimulateNameTakingLimits(bool noReplaceRename, bool noHardLinks, int renameError) {
  g_noReplaceRename = noReplaceRename || renameError != 0;
  g_noHardLinks = noHardLinks || renameError != 0;
  g_renameError = renameError;
}

bool IsWriterTempName(const std::string& name, std::string* finalName) {
  TempName parts;
  if (!ParseTempName(name, &parts)) return false;
  if (finalName) *finalName = parts.finalName;
  return true;
}

int RemoveDeadWriterTemps(const std::string& folder, const std::string& finalPrefix) {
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
    if (parts.finalName.compare(0, finalPrefix.size(), finalPrefix) != 0) continue;
    struct stat st {};
    // A temporary on the root's list, or a read-only one, was kept by its writer: a whole file
    // that could get no name.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || !(st.st_mode & S_IWUSR))
      continue;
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
  if (slash == std::string::npos) return RemoveDeadWriterTemps(".", finalPath);
  return RemoveDeadWriterTemps(finalPath.substr(0, slash + 1), finalPath.substr(slash + 1));
}

}  // namespace platform
