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

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string_view>

#include "platform/regular_file.h"

namespace platform {

namespace {

constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kRandomLength = 6;
constexpr std::size_t kBootLength = 8;
constexpr std::size_t kNameMax = 255;
constexpr int kCreateTries = 100;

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
    other.fd_ = -1;
    other.path_.clear();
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
  int fd = -1;
  std::string path;
  for (int attempt = 0; attempt < kCreateTries && fd < 0; ++attempt) {
    path = folder + "." + name + whose + RandomLetters() + std::string(kSuffix);
    fd = OpenRegularFile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;  // EEXIST
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    ::close(fd);
    errno = error;
    return false;
  }
  // A sweeper that opened the new file may hold its lock for a moment; a file system without
  // locks leaves the pid and start time to speak for the writer.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) break;
    ::sched_yield();
  }
  fd_ = fd;
  path_ = path;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  published_ = false;
  return true;
}

bool WriterTemp::StillOurs() const {
  struct stat st {};
  return !path_.empty() && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ &&
         st.st_ino == inode_;
}

bool WriterTemp::Replace(const std::string& finalPath) {
  if (fd_ < 0 || published_) {
    errno = EBADF;
    return false;
  }
  if (!StillOurs()) {
    errno = ENOENT;
    return false;
  }
  if (::rename(path_.c_str(), finalPath.c_str()) != 0) return false;
  path_ = finalPath;
  published_ = true;
  return true;
}

void WriterTemp::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void WriterTemp::Discard() {
  if (fd_ >= 0 && !published_ && StillOurs()) ::unlink(path_.c_str());
  Close();
  path_.clear();
  published_ = false;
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
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    TempName parts;
    if (!ParseTempName(name, &parts)) continue;
    if (parts.finalName.compare(0, finalPrefix.size(), finalPrefix) != 0) continue;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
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

}  // namespace platform
