// Private-profile (ini) files.
//
// Readers parse the whole file on every call and take no lock: writers never
// change a file in place, they write a complete new file beside it, flush it, rename
// it over the old one and flush the folder (platform/writer_temp.h), so a reader sees
// either the old or the new file, and so does the next start after a power cut. Writers
// serialise on one hidden lock file beside the ini (flock; the ini itself cannot
// carry the lock, since every write replaces it), read the current contents
// under the lock, change them and rename, so that cooperating processes never
// lose each other's keys. A writer waits for the lock at most kLockWaitMs and then
// gives up with ERROR_TIMEOUT: a holder that is stopped or hangs blocks no one for
// ever. Lines the parser does not use (comments, blank lines, lines before the
// first section) are kept as they stand.
//
// A write is whole or refused with its reason: a full disk (ERROR_DISK_FULL), a
// file-size limit (ERROR_FILE_TOO_LARGE), a lock not had in time (ERROR_TIMEOUT);
// the file is then left as it was.
//
// The A calls keep the file in the ANSI code page, the W calls in UTF-8; names
// and values are handled as bytes of that encoding.
//
// A value reads back as it was written: one that the reader would change (blanks at
// either end, which a read trims, or a text wholly in matching quotes, which a read
// unquotes) is written in double quotes, which the read takes off again.
//
// A file is read only when it is a regular file of at most kMaxFileSize bytes
// (it is opened without blocking, so a FIFO in its place is refused at once). A
// write refuses names that could not be read back as written (a key holding
// '[', ']' or '=', or starting with ';'; a section holding '[' or ']'), and
// leaves a file it cannot read as it is rather than replace it.

#include "win/profile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/profile.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "platform/writer_temp.h"
#include "win/base.h"

namespace {

// ---- Text helpers -------------------------------------------------------------------

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string TrimRight(std::string s) {
  while (!s.empty() && IsBlank(s.back())) s.pop_back();
  return s;
}

bool IsDbcs(UINT cp) {
  return cp == 936 || cp == 950;
}

// Folds a name for case-insensitive comparison: ASCII letters, and the
// Latin-1 letters of code page 1252 and UTF-8. Double-byte characters stay
// as they are (their trail bytes may look like ASCII letters).
std::string Fold(const std::string& s, UINT cp) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c + 32));
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (IsDbcs(cp)) {
      out.push_back(static_cast<char>(c));
      if (c >= 0x81 && c <= 0xFE && i + 1 < s.size()) out.push_back(s[++i]);
    } else if (cp == CP_UTF8) {
      if (c == 0xC3 && i + 1 < s.size()) {
        auto t = static_cast<unsigned char>(s[i + 1]);
        if (t >= 0x80 && t <= 0x9E && t != 0x97) t = static_cast<unsigned char>(t + 0x20);
        out.push_back(static_cast<char>(c));
        out.push_back(static_cast<char>(t));
        ++i;
      } else {
        out.push_back(static_cast<char>(c));
      }
    } else {  // 1252
      if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        c = static_cast<unsigned char>(c + 0x20);
      else if (c == 0x8A || c == 0x8C || c == 0x8E)
        c = static_cast<unsigned char>(c + 0x10);
      else if (c == 0x9F)
        c = 0xFF;
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// A value wholly in matching quotes loses them.
std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// ---- The parsed file -------------------------------------------------------------------

struct Line {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string raw;
  std::string name;   // section or key name, trimmed
  std::string value;  // key value, trimmed
};

struct IniFile {
  std::vector<Line> lines;
  std::string_view eol = "\r\n";  // one of two literals: nothing to copy per file
  bool bom = false;
  bool finalNewline = true;
};

Line ParseLine(std::string raw) {
  Line line;
  std::size_t b = 0;
  while (b < raw.size() && IsBlank(raw[b])) ++b;
  if (b < raw.size() && raw[b] == '[') {
    std::size_t close = raw.find(']', b + 1);
    line.kind = Line::kSection;
    line.name =
        Trim(raw.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1));
  } else if (b < raw.size() && raw[b] != ';') {
    line.kind = Line::kKey;
    std::size_t eq = raw.find('=', b);
    if (eq == std::string::npos) {
      line.name = Trim(raw.substr(b));
    } else {
      line.name = Trim(raw.substr(b, eq - b));
      line.value = Trim(raw.substr(eq + 1));
    }
  }
  line.raw = std::move(raw);
  return line;
}

IniFile Parse(const std::string& text) {
  IniFile file;
  std::size_t pos = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    file.bom = true;
    pos = 3;
  }
  bool eolKnown = false;
  file.finalNewline = text.empty() || text.back() == '\n';
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    std::string raw = text.substr(pos, end - pos);
    if (!raw.empty() && raw.back() == '\r') {
      raw.pop_back();
      if (!eolKnown) file.eol = "\r\n";
      eolKnown = true;
    } else if (nl != std::string::npos && !eolKnown) {
      file.eol = "\n";
      eolKnown = true;
    }
    file.lines.push_back(ParseLine(std::move(raw)));
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  return file;
}

std::string Serialize(const IniFile& file) {
  std::string out;
  if (file.bom) out = "\xEF\xBB\xBF";
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    out += file.lines[i].raw;
    if (i + 1 < file.lines.size() || file.finalNewline) out += file.eol;
  }
  return out;
}

// Index of the first header of `section`, or -1.
long FindSection(const IniFile& file, const std::string& section, UINT cp) {
  std::string want = Fold(section, cp);
  for (std::size_t i = 0; i < file.lines.size(); ++i)
    if (file.lines[i].kind == Line::kSection && Fold(file.lines[i].name, cp) == want)
      return static_cast<long>(i);
  return -1;
}

// One past the last line of the section that starts at `header`.
std::size_t SectionEnd(const IniFile& file, std::size_t header) {
  std::size_t i = header + 1;
  while (i < file.lines.size() && file.lines[i].kind != Line::kSection) ++i;
  return i;
}

long FindKey(const IniFile& file, long header, const std::string& key, UINT cp) {
  if (header < 0) return -1;
  std::string want = Fold(key, cp);
  std::size_t end = SectionEnd(file, static_cast<std::size_t>(header));
  for (std::size_t i = static_cast<std::size_t>(header) + 1; i < end; ++i)
    if (file.lines[i].kind == Line::kKey && Fold(file.lines[i].name, cp) == want)
      return static_cast<long>(i);
  return -1;
}

// ---- Files --------------------------------------------------------------------------------

// Host path of an ini file name (UTF-8): a name without a folder lies in the
// Windows directory.
std::string IniPath(const std::string& name) {
  if (name.empty()) return name;  // no file (a caller whose folder could not be had)
  if (name.find_first_of("\\/:") == std::string::npos)
    return platform::HostPath(platform::WindowsDirectory() + "\\" + name);
  return platform::HostPath(name);
}

// Largest ini file read (bytes); a larger one reads as missing and is never rewritten.
constexpr off_t kMaxFileSize = off_t{16} << 20;

// ---- The copies of a rewrite ----------------------------------------------------------------

// The copies that RewriteProfile has handed to a change in this process, by the name the change
// is given. Each is its writer's own, made and renamed under the file's writers' lock, and no
// reader looks at it. While the change runs, the copy's text is held here: it is read and
// written here, so that whatever another program does with its name in the folder (a cleaner
// of "*.part", a link put in its place) changes nothing of it, and the file gets the text
// at the end, by plain writes into the still empty file through the descriptor its writer
// holds. The file is never written over in place nor sized: FAT through FUSE puts a write at
// any offset but its end at its end, and refuses ftruncate to a file's size or beyond. A write
// to the copy takes no lock, and the first write that fails is kept, so that the rewrite is
// refused with that reason whatever the change made of the failure.
struct OpenCopy {
  DWORD error = ERROR_SUCCESS;  // the first failed write's
  std::string text;             // what the last write left
};

std::mutex gCopiesMutex;
std::map<std::string, OpenCopy> gCopies;

bool IsOpenCopy(const std::string& path) {
  std::lock_guard lock(gCopiesMutex);
  return gCopies.count(path) != 0;
}

// Reads the whole file; false (last error set) when it cannot be read. Opens
// without blocking and reads only a regular file within the size cap. An open copy is read
// from the text it holds.
bool ReadAll(const std::string& path, std::string& text) {
  {
    std::lock_guard lock(gCopiesMutex);
    if (const auto it = gCopies.find(path); it != gCopies.end()) {
      if (it->second.text.size() > static_cast<std::size_t>(kMaxFileSize)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      text = it->second.text;
      return true;
    }
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  text.clear();
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 ||
        text.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(kMaxFileSize)) {
      ::close(fd);
      SetLastError(n < 0 ? ERROR_READ_FAULT : ERROR_ACCESS_DENIED);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool Load(const std::string& path, IniFile& file) {
  std::string text;
  if (!ReadAll(path, text)) return false;
  file = Parse(text);
  return true;
}

void SplitPath(const std::string& path, std::string& dir, std::string& base) {
  std::size_t slash = path.find_last_of('/');
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The last error of a step of writing the file at `path`: the platform's map.
DWORD ErrorOf(int err, const std::string& path = std::string()) {
  return platform::WriteErrorFromErrno(err, path);
}

// The name of a file kept beside the ini `base`: "." + base + suffix, or, when that
// would not fit a file name, "." + a hash of `base` + suffix (the same in every
// process, so that the lock file stays shared).
std::string Sidecar(const std::string& base, const char* suffix) {
  std::string name = "." + base + suffix;
  if (name.size() <= NAME_MAX) return name;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : base) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(".ini-") + hex + suffix;
}

// Writes `text` to a new writer's temporary beside `path` (platform/writer_temp.h: hidden,
// named for the file and this writer, locked while it is written), with the permission bits of
// `path` (0600 when there is none). False (last error set, nothing left behind) when it cannot be
// made whole.
bool WriteTemp(const std::string& path, const std::string& text, platform::WriterTemp& temp) {
  if (!temp.Create(path)) {
    SetLastError(ErrorOf(errno, path));
    return false;
  }
  struct stat st;
  int err = !temp.GiveMode(::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600)
                ? errno
                : platform::WriteAll(temp.Descriptor(), text.data(), text.size());
  if (err != 0) {
    temp.Discard();
    SetLastError(ErrorOf(err));
    return false;
  }
  return true;
}

// Replaces the file with `text`: a temporary file in the same folder, flushed, renamed over it,
// the folder flushed after (WriterTemp::Replace). Keeps the old file's permission bits.
bool Replace(const std::string& path, const std::string& text) {
  platform::WriterTemp temp;
  if (!WriteTemp(path, text, temp)) return false;
  if (!temp.Replace(path) || !temp.Close()) {
    SetLastError(ErrorOf(errno));
    return false;  // the temporary goes with `temp`
  }
  return true;
}

// Removes, beside the ini `path`, the temporaries its writers that are gone left
// (platform/writer_temp.h): only a file shown to be a dead writer's temporary, never one by its
// name alone (a person's ".Mervo.INI.backup" stays).
void RemoveLeftovers(const std::string& path) {
  std::string dir, base;
  SplitPath(path, dir, base);
  platform::RemoveDeadWriterTemps(dir, base);
}

// Notes a write to `path` that failed, when it is an open copy.
void NoteFailedWrite(const std::string& path, DWORD error) {
  std::lock_guard lock(gCopiesMutex);
  const auto it = gCopies.find(path);
  if (it != gCopies.end() && it->second.error == ERROR_SUCCESS)
    it->second.error = error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error;
}

// Rewrites an open copy with `text` (the text it holds; its file gets it at the end).
bool Overwrite(const std::string& copy, const std::string& text) {
  std::lock_guard lock(gCopiesMutex);
  const auto it = gCopies.find(copy);
  if (it == gCopies.end()) {
    SetLastError(ErrorOf(EBADF));
    return false;
  }
  it->second.text = text;
  return true;
}

// Holds the writers' lock of one ini file: a hidden lock file beside it, shared by every
// writer and never removed. Waits at most kLockWaitMs on the platform clock for a holder.
class WriteLock {
 public:
  static constexpr DWORD kLockWaitMs = 5000;

  explicit WriteLock(const std::string& path) {
    std::string dir, base;
    SplitPath(path, dir, base);
    const std::string lock = dir + "/" + Sidecar(base, ".lock");
    fd_ = platform::OpenRegularFile(lock, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      error_ = ErrorOf(errno, lock);
      return;
    }
    const platform::Deadline deadline = platform::Deadline::After(kLockWaitMs);
    DWORD pause = 1;  // doubled up to 20 ms between tries
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || deadline.Passed()) {
        error_ = errno == EWOULDBLOCK ? ERROR_TIMEOUT : ERROR_ACCESS_DENIED;
        ::close(fd_);
        fd_ = -1;
        return;
      }
      Sleep(static_cast<DWORD>(std::min<std::uint64_t>(pause, deadline.LeftMs())));
      pause = std::min<DWORD>(pause * 2, 20);
    }
  }
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  bool ok() const { return fd_ >= 0; }
  DWORD error() const { return error_; }

 private:
  int fd_ = -1;
  DWORD error_ = ERROR_SUCCESS;
};

// ---- Operations (names and values in the file's encoding) -----------------------------

// The text of a value in its line: quoted when the read would not give it back as it is.
std::string Stored(const std::string& value) {
  return Unquote(Trim(value)) == value ? value : "\"" + value + "\"";
}

bool HasLineBreak(const std::string* s) {
  return s && s->find_first_of("\r\n") != std::string::npos;
}

// Whether a name would read back as something else: a section name holding a
// bracket ends its header early; a key name holding a bracket or '=' or starting
// with ';' becomes a header, a different key or a comment.
bool SectionNameUnreadable(const std::string& section) {
  return section.find_first_of("[]") != std::string::npos;
}
bool KeyNameUnreadable(const std::string* key) {
  if (!key) return false;
  std::string name = Trim(*key);
  return name.find_first_of("[]=") != std::string::npos || (!name.empty() && name[0] == ';');
}

// Applies a write to the parsed file: the section deleted (no key), the key deleted (no value)
// or set. Whether the file changed.
bool Apply(IniFile& file, bool existed, const std::string& section, const std::string* key,
           const std::string* value, UINT cp) {
  long header = existed ? FindSection(file, section, cp) : -1;
  bool changed = false;
  if (!key) {
    // Delete the section (every header of that name) with its lines.
    while (header >= 0) {
      std::size_t end = SectionEnd(file, static_cast<std::size_t>(header));
      file.lines.erase(file.lines.begin() + header, file.lines.begin() + static_cast<long>(end));
      header = FindSection(file, section, cp);
      changed = true;
    }
  } else if (!value) {
    long at = FindKey(file, header, *key, cp);
    if (at >= 0) {
      file.lines.erase(file.lines.begin() + at);
      changed = true;
    }
  } else {
    long at = FindKey(file, header, *key, cp);
    if (at >= 0) {
      Line& line = file.lines[static_cast<std::size_t>(at)];
      const std::string stored = Stored(*value);
      if (line.value != stored || line.raw.find('=') == std::string::npos) {
        line = ParseLine(line.name + "=" + stored);
        changed = true;
      }
    } else if (header >= 0) {
      // After the section's last key, ahead of blank lines and comments that end it.
      std::size_t pos = static_cast<std::size_t>(header) + 1;
      std::size_t end = SectionEnd(file, static_cast<std::size_t>(header));
      for (std::size_t i = pos; i < end; ++i)
        if (file.lines[i].kind == Line::kKey) pos = i + 1;
      file.lines.insert(file.lines.begin() + static_cast<long>(pos),
                        ParseLine(*key + "=" + Stored(*value)));
      changed = true;
    } else {
      if (!file.lines.empty() && !Trim(file.lines.back().raw).empty())
        file.lines.push_back(ParseLine(""));
      file.lines.push_back(ParseLine("[" + section + "]"));
      file.lines.push_back(ParseLine(*key + "=" + Stored(*value)));
      file.finalNewline = true;
      changed = true;
    }
  }
  return changed;
}

bool WriteOnce(const std::string& path, const std::string& section, const std::string* key,
               const std::string* value, UINT cp) {
  // A line break would let a name or value start lines of its own.
  if (HasLineBreak(&section) || HasLineBreak(key) || HasLineBreak(value) ||
      SectionNameUnreadable(section) || KeyNameUnreadable(key)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (path.empty()) {  // a Windows path that leads out of the root
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // An open copy is this writer's own, under the file's lock already.
  const bool copy = IsOpenCopy(path);
  std::optional<WriteLock> lock;
  if (!copy) {
    // A write that would change nothing is done as it stands, with no lock to wait for: the
    // file held that value when it was read.
    IniFile now;
    if (Load(path, now) && !Apply(now, true, section, key, value, cp)) {
      SetLastError(ERROR_SUCCESS);
      return true;
    }
    lock.emplace(path);
    if (!lock->ok()) {
      SetLastError(lock->error());
      return false;
    }
    RemoveLeftovers(path);
  }
  IniFile file;
  bool existed = Load(path, file);
  // A file that is there but cannot be read (too large, not a regular file, no
  // access) is left as it is: writing would replace what it holds.
  if (!existed && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  if (!Apply(file, existed, section, key, value, cp)) {
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  const std::string text = Serialize(file);
  if (!(copy ? Overwrite(path, text) : Replace(path, text))) return false;
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool Write(const std::string& path, const std::string& section, const std::string* key,
           const std::string* value, UINT cp) {
  if (WriteOnce(path, section, key, value, cp)) return true;
  NoteFailedWrite(path, GetLastError());
  return false;
}

enum class Query { kValue, kKeys, kSections, kSection };

struct Answer {
  bool list = false;
  std::string value;
  std::vector<std::string> items;
};

// What a read answers before it is copied out; `defaultValue` already trimmed.
Answer Read(const std::string& path, Query query, const std::string& section,
            const std::string& key, const std::string& defaultValue, UINT cp) {
  Answer answer;
  answer.list = query != Query::kValue;
  IniFile file;
  if (!Load(path, file)) {
    if (query == Query::kValue) answer.value = defaultValue;
    return answer;
  }
  SetLastError(ERROR_SUCCESS);
  switch (query) {
    case Query::kSections: {
      std::unordered_set<std::string> seen;
      for (const Line& line : file.lines) {
        if (line.kind != Line::kSection) continue;
        if (!seen.insert(Fold(line.name, cp)).second) continue;
        answer.items.push_back(line.name);
      }
      break;
    }
    case Query::kKeys:
    case Query::kSection: {
      long header = FindSection(file, section, cp);
      if (header < 0) break;
      std::size_t end = SectionEnd(file, static_cast<std::size_t>(header));
      for (std::size_t i = static_cast<std::size_t>(header) + 1; i < end; ++i) {
        const Line& line = file.lines[i];
        if (line.kind != Line::kKey) continue;
        if (query == Query::kKeys)
          answer.items.push_back(line.name);
        else
          answer.items.push_back(
              line.raw.find('=') == std::string::npos ? line.name : line.name + "=" + line.value);
      }
      break;
    }
    case Query::kValue: {
      long at = FindKey(file, FindSection(file, section, cp), key, cp);
      if (at >= 0) {
        answer.value = Unquote(file.lines[static_cast<std::size_t>(at)].value);
      } else {
        answer.value = defaultValue;
        SetLastError(ERROR_FILE_NOT_FOUND);
      }
      break;
    }
  }
  return answer;
}

// ---- Copying out in the caller's units ----------------------------------------------------

template <class Char>
DWORD CopyValue(const std::basic_string<Char>& value, Char* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  if (value.size() < size) {
    std::memcpy(buffer, value.data(), value.size() * sizeof(Char));
    buffer[value.size()] = 0;
    return static_cast<DWORD>(value.size());
  }
  std::memcpy(buffer, value.data(), (size - 1) * sizeof(Char));
  buffer[size - 1] = 0;
  return size - 1;
}

// Strings each followed by a null and the list by a second null; when cut, the
// last string is cut and followed by two nulls and the answer is size - 2.
template <class Char>
DWORD CopyList(const std::vector<std::basic_string<Char>>& items, Char* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  DWORD pos = 0;
  for (const auto& item : items) {
    if (static_cast<std::uint64_t>(pos) + item.size() + 2 > size) {
      DWORD room = pos < size - 2 ? size - 2 - pos : 0;
      std::memcpy(buffer + pos, item.data(), room * sizeof(Char));
      buffer[size - 2] = 0;
      buffer[size - 1] = 0;
      return size - 2;
    }
    std::memcpy(buffer + pos, item.data(), item.size() * sizeof(Char));
    pos += static_cast<DWORD>(item.size());
    buffer[pos++] = 0;
  }
  buffer[pos] = 0;
  if (pos == 0) buffer[1] = 0;
  return pos;
}

// ---- Encodings of the A and W calls -------------------------------------------------------

std::string Utf8(LPCWSTR s) {
  std::string out;
  if (!s) return out;
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return out;
  out.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

std::u16string Utf16(const std::string& s) {
  std::u16string out;
  if (s.empty()) return out;
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// An A-call file name (ANSI code page) as a host path. A host path (which only this
// system's own programs pass, never a Windows one) names a host file in UTF-8 as it is: the
// program ini of a root whose folder names lie outside ASCII.
std::string PathA(LPCSTR fileName) {
  if (!fileName) return IniPath("win.ini");
  std::string name = fileName;
  if (name[0] == '/' && Utf8(Utf16(name).c_str()) == name) return IniPath(name);
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) {
    int n = MultiByteToWideChar(CP_ACP, 0, fileName, -1, nullptr, 0);
    if (n > 0) {
      std::u16string wide(static_cast<std::size_t>(n), u'\0');
      MultiByteToWideChar(CP_ACP, 0, fileName, -1, wide.data(), n);
      name = Utf8(wide.c_str());
    }
  }
  return IniPath(name);
}

std::string PathW(LPCWSTR fileName) {
  return IniPath(fileName ? Utf8(fileName) : "win.ini");
}

Query QueryOf(const void* section, const void* key) {
  return !section ? Query::kSections : !key ? Query::kKeys : Query::kValue;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                               DWORD size, LPCSTR fileName) {
  Answer a = Read(PathA(fileName), QueryOf(section, key), section ? section : "", key ? key : "",
                  TrimRight(defaultValue ? defaultValue : ""), GetACP());
  return a.list ? CopyList(a.items, returned, size) : CopyValue(a.value, returned, size);
}

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned,
                               DWORD size, LPCWSTR fileName) {
  Answer a = Read(PathW(fileName), QueryOf(section, key), Utf8(section), Utf8(key),
                  TrimRight(Utf8(defaultValue)), CP_UTF8);
  if (!a.list) return CopyValue(Utf16(a.value), returned, size);
  std::vector<std::u16string> items;
  for (const std::string& s : a.items) items.push_back(Utf16(s));
  return CopyList(items, returned, size);
}

namespace {

// Leading decimal digits after optional blanks and sign; wraps at 32 bits.
UINT ParseInt(const std::string& s, INT defaultValue) {
  if (s.empty()) return static_cast<UINT>(defaultValue);
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  UINT value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    value = value * 10u + static_cast<UINT>(s[i] - '0');
  return negative ? 0u - value : value;
}

}  // namespace

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  if (!section || !key) return static_cast<UINT>(defaultValue);
  Answer a = Read(PathA(fileName), Query::kValue, section, key, "", GetACP());
  return ParseInt(a.value, defaultValue);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
  if (!section || !key) return static_cast<UINT>(defaultValue);
  Answer a = Read(PathW(fileName), Query::kValue, Utf8(section), Utf8(key), "", CP_UTF8);
  return ParseInt(a.value, defaultValue);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  if (!section) {
    // All three null only asks to flush a cache; there is none.
    if (!key && !value) return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string k = key ? key : "", v = value ? value : "";
  return Write(PathA(fileName), section, key ? &k : nullptr, value ? &v : nullptr, GetACP())
             ? TRUE
             : FALSE;
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
  if (!section) {
    if (!key && !value) return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string k = Utf8(key), v = Utf8(value);
  return Write(PathW(fileName), Utf8(section), key ? &k : nullptr, value ? &v : nullptr, CP_UTF8)
             ? TRUE
             : FALSE;
}

DWORD GetPrivateProfileSectionNamesA(LPSTR returned, DWORD size, LPCSTR fileName) {
  Answer a = Read(PathA(fileName), Query::kSections, "", "", "", GetACP());
  return CopyList(a.items, returned, size);
}

DWORD GetPrivateProfileSectionNamesW(LPWSTR returned, DWORD size, LPCWSTR fileName) {
  Answer a = Read(PathW(fileName), Query::kSections, "", "", "", CP_UTF8);
  std::vector<std::u16string> items;
  for (const std::string& s : a.items) items.push_back(Utf16(s));
  return CopyList(items, returned, size);
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR returned, DWORD size, LPCSTR fileName) {
  if (!section) {
    if (returned && size > 0) returned[0] = 0;
    if (returned && size > 1) returned[1] = 0;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Answer a = Read(PathA(fileName), Query::kSection, section, "", "", GetACP());
  return CopyList(a.items, returned, size);
}

DWORD GetPrivateProfileSectionW(LPCWSTR section, LPWSTR returned, DWORD size, LPCWSTR fileName) {
  if (!section) {
    if (returned && size > 0) returned[0] = 0;
    if (returned && size > 1) returned[1] = 0;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Answer a = Read(PathW(fileName), Query::kSection, Utf8(section), "", "", CP_UTF8);
  std::vector<std::u16string> items;
  for (const std::string& s : a.items) items.push_back(Utf16(s));
  return CopyList(items, returned, size);
}

DWORD GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                        DWORD size) {
  return GetPrivateProfileStringA(section, key, defaultValue, returned, size, "win.ini");
}

UINT GetProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue) {
  return GetPrivateProfileIntA(section, key, defaultValue, "win.ini");
}

BOOL WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value) {
  return WritePrivateProfileStringA(section, key, value, "win.ini");
}

namespace platform {

bool RewriteProfile(const std::string& hostPath, bool fresh,
                    const std::function<bool(const std::string& copy)>& change) {
  if (hostPath.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  WriteLock lock(hostPath);
  if (!lock.ok()) {
    SetLastError(lock.error());
    return false;
  }
  RemoveLeftovers(hostPath);
  std::string text;
  if (!ReadAll(hostPath, text)) {
    // A file that is there but cannot be read is left as it is.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    text.clear();
  }
  if (fresh) text.clear();
  // The copy is made empty; it gets its text at the end, in one go.
  platform::WriterTemp temp;
  if (!WriteTemp(hostPath, std::string(), temp)) return false;
  const std::string copy = temp.Path();
  {
    std::lock_guard guard(gCopiesMutex);
    gCopies[copy].text = std::move(text);
  }
  // The copy stops being open however the change ends; its state tells how its writes went.
  auto closeCopy = [&copy] {
    std::lock_guard guard(gCopiesMutex);
    const OpenCopy state = gCopies[copy];
    gCopies.erase(copy);
    return state;
  };
  bool done = false;
  try {
    done = change(copy);
  } catch (...) {
    closeCopy();
    temp.Discard();
    throw;
  }
  const DWORD answer = GetLastError();
  const OpenCopy state = closeCopy();
  DWORD error = state.error;
  if (error == ERROR_SUCCESS && !done) error = answer;
  // The copy is published only when every write to it went, its file took the text they left
  // whole, and it holds that text (a file grown or cut by another program is refused). Whatever
  // happened to its name in the folder meanwhile changes nothing: the writer's file is written
  // and published from its descriptor, flushed first (WriterTemp::Replace).
  if (error == ERROR_SUCCESS && done) {
    if (const int err = platform::WriteAll(temp.Descriptor(), state.text.data(), state.text.size());
        err != 0) {
      error = ErrorOf(err);
    } else {
      struct stat st {};
      if (::fstat(temp.Descriptor(), &st) != 0 ||
          static_cast<std::size_t>(st.st_size) != state.text.size())
        error = ERROR_WRITE_FAULT;
    }
  }
  // A refused copy goes (only while its name still holds it).
  if (!done || error != ERROR_SUCCESS) {
    temp.Discard();
    SetLastError(error);
    return false;
  }
  if (!temp.Replace(hostPath) || !temp.Close()) {
    const int err = errno;
    temp.Discard();
    SetLastError(ErrorOf(err));
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace platform
