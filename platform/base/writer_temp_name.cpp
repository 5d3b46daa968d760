// A writer's temporary's name: what it becomes and whose it is, and whether that writer still
// runs. The scheme is told in writer_temp.h.
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>

#include "writer_temp_internal.h"

namespace platform {
namespace writer_temp_detail {

namespace {

constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kRandomLength = 6;
constexpr std::size_t kBootLength = 8;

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

}  // namespace

namespace {

// The start time of process `pid` in clock ticks since boot (field 22 of its stat file); empty
// when no such process runs.
std::string StartTime(pid_t pid) {
  const std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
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
    std::string id = ReadSmallFile("/proc/sys/kernel/random/boot_id");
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

}  // namespace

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

namespace {

// Whether a temporary's writer is a process of this boot that runs now (its pid with its start
// time); nothing for a temporary of another boot, or another machine sharing the folder, where
// only its lock tells.
std::optional<bool> RunsNow(const TempName& parts) {
  if (parts.boot != BootToken()) return std::nullopt;
  const long long pid = std::strtoll(parts.pid.c_str(), nullptr, 10);
  if (pid <= 0 || pid > INT32_MAX) return std::nullopt;
  const std::string start = StartTime(pid_t(pid));
  return !start.empty() && start == parts.start;
}

}  // namespace

bool WriterRuns(const TempName& parts) {
  return RunsNow(parts).value_or(false);
}

bool WriterGone(const TempName& parts, int lock) {
  if (lock == 0) return false;
  const std::optional<bool> runs = RunsNow(parts);
  return runs ? !*runs : lock == 1;
}

// The path of a new temporary of `finalPath`, with fresh random letters: empty with errno set
// for a path without a file name (EINVAL) or one that leaves none when cut (ENAMETOOLONG).
std::string TempPathFor(const std::string& finalPath) {
  const SplitPath parts(finalPath);
  const std::string& folder = parts.folder;
  std::string name = parts.name;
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

}  // namespace writer_temp_detail

using namespace writer_temp_detail;

bool IsWriterTempName(const std::string& name, std::string* finalName) {
  TempName parts;
  if (!ParseTempName(name, &parts)) return false;
  if (finalName) *finalName = parts.finalName;
  return true;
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

}  // namespace platform
