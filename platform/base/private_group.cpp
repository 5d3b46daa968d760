// Whether a group is the user's own private group (see platform/root.h).
//
// Many systems give each user a group of their own and a umask of 002, so that every folder the
// person makes is group-writable. Such a group lets nobody else write: it bears the user's name,
// is the user's primary group, lists no other member and is no other user's primary group (the
// rule of the widely used strict-modes checks). The answer comes from the user and group
// databases through the system's own calls, and is kept until /etc/passwd, /etc/group or
// /etc/nsswitch.conf changes: the trust checks ask it on every path built under a
// group-writable root.
//
// "No other member" and "no other user's primary group" can only be shown by a walk over every
// user and every group. The walk is trusted only where the databases are local files (the name
// service's `files`, `systemd`, or `compat` with no NIS entries in the files): a directory
// service (sss, ldap, nis, winbind, ...) may list only the users it has seen, or none at all.
// The same holds of the `initgroups` database, when the name service has a line for it: the C
// library takes a user's supplementary groups from it, so a directory service there could make
// other users members of the group.
// Where the walk cannot be trusted, or fails, the group is taken as shared: group write is then
// refused as for any other group.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/regular_file.h"
#include "platform/root.h"

namespace platform {
namespace {

// What identifies one state of a database file (all zero when it is not there).
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long mtimeSec = 0;
  long mtimeNsec = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const char* path) {
  FileStamp stamp;
  struct stat st {};
  if (::stat(path, &st) == 0) {
    stamp = {st.st_dev, st.st_ino, st.st_size, static_cast<long>(st.st_mtim.tv_sec),
             static_cast<long>(st.st_mtim.tv_nsec)};
  }
  return stamp;
}

struct Answer {
  uid_t uid;
  gid_t gid;
  bool isPrivate;
};

struct Cache {
  std::mutex mutex;  // also serialises the walks over the databases (getpwent's position)
  FileStamp passwd;
  FileStamp group;
  FileStamp nsswitch;
  std::vector<Answer> answers;
};

Cache& TheCache() {
  static Cache* cache = new Cache();  // outlives every static that may ask
  return *cache;
}

// Calls `lookup(buffer, size)` with a buffer that grows while the answer is ERANGE.
template <class Lookup>
int WithBuffer(std::vector<char>& buffer, Lookup lookup) {
  if (buffer.empty()) buffer.resize(16384);
  for (;;) {
    const int rc = lookup(buffer.data(), buffer.size());
    if (rc != ERANGE || buffer.size() >= (std::size_t{1} << 24)) return rc;
    buffer.resize(buffer.size() * 2);
  }
}

// The text of a small system file; false when it cannot be read.
bool ReadSmallFile(const char* path, std::string* text) {
  std::FILE* file = OpenRegularStream(path, "r");
  if (!file) return false;
  text->clear();
  char block[4096];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0 && text->size() < (1u << 24))
    text->append(block, n);
  const bool read = !std::ferror(file);
  std::fclose(file);
  return read;
}

// Whether a database file holds NIS entries ("+name", "-name", "+" lines), which `compat` hands
// to NIS.
bool HasNisEntries(const char* path) {
  std::string text;
  if (!ReadSmallFile(path, &text)) return true;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '+' || text[at] == '-') return true;
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

// The C library's white space: what `isspace` takes in the "C" locale (space, \t, \n, \v, \f,
// \r).
bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether `word` is `expected`, letters compared without case.
bool SameWord(const std::string& word, const char* expected) {
  std::size_t i = 0;
  for (; i < word.size() && expected[i]; ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != expected[i]) return false;
  }
  return i == word.size() && !expected[i];
}

// Reads an action list ("[NOTFOUND=return !UNAVAIL=continue]") from `text` at `at`, which is
// just past its '['; false unless it is well formed and closes. `at` ends past its ']'.
bool ReadActions(const std::string& text, std::size_t& at) {
  const auto skipSpace = [&] {
    while (at < text.size() && IsSpace(text[at])) ++at;
  };
  const auto letters = [&] {
    const std::size_t from = at;
    while (at < text.size() &&
           ((text[at] >= 'a' && text[at] <= 'z') || (text[at] >= 'A' && text[at] <= 'Z')))
      ++at;
    return text.substr(from, at - from);
  };
  for (;;) {
    skipSpace();
    if (at >= text.size()) return false;
    if (text[at] == ']') {
      ++at;
      return true;
    }
    if (text[at] == '!') ++at;
    const std::string status = letters();
    if (!SameWord(status, "SUCCESS") && !SameWord(status, "NOTFOUND") &&
        !SameWord(status, "UNAVAIL") && !SameWord(status, "TRYAGAIN"))
      return false;
    skipSpace();
    if (at >= text.size() || text[at] != '=') return false;
    ++at;
    skipSpace();
    const std::string action = letters();
    if (!SameWord(action, "RETURN") && !SameWord(action, "CONTINUE") && !SameWord(action, "MERGE"))
      return false;
  }
}

// Whether the name service answers the database `name` ("passwd", "group", "initgroups") from
// sources that list every entry. Without /etc/nsswitch.conf, or a line for the database, the C
// library asks the sources `unlisted`; nullptr when those are judged by another database's line
// (a user's groups, without an "initgroups" line, come from the group database's sources).
//
// Each line is split as the C library splits it: white space of every kind before the name;
// the name ends at white space or ':', and that one character is dropped, so "passwd files sss"
// names the sources "files sss" and "passwd : files" the sources ":" and "files". There is no
// comment but a line whose name does not name a database: in "files # sss" or "files#sss" the
// '#' is part of a source's name, and the sources after it are asked. The last line for the
// database counts. A line for the database that is not wholly understood makes the answer
// false: any source that is not known to list every entry, an action list that is not well
// formed, no source at all, a NUL in the line, or a last line without its newline (which the C
// library of today drops, and another may not).
bool ListsEveryEntry(const std::string& config, const std::string& name, const char* file,
                     const char* unlisted) {
  std::string sources;
  bool listed = false;
  for (std::size_t at = 0; at < config.size();) {
    const std::size_t newline = config.find('\n', at);
    const bool terminated = newline != std::string::npos;
    const std::size_t end = terminated ? newline + 1 : config.size();
    const std::string line = config.substr(at, end - at);  // with its newline
    at = end;
    std::size_t start = 0;
    while (start < line.size() && IsSpace(line[start])) ++start;
    std::size_t nameEnd = start;
    while (nameEnd < line.size() && !IsSpace(line[nameEnd]) && line[nameEnd] != ':' &&
           line[nameEnd] != '\0')
      ++nameEnd;
    if (line.compare(start, nameEnd - start, name) != 0) continue;
    if (!terminated || line.find('\0') != std::string::npos) return false;
    sources = line.substr(nameEnd + 1);
    listed = true;
  }
  if (!listed) {
    if (!unlisted) return true;
    sources = unlisted;
  }
  bool any = false;
  for (std::size_t at = 0;;) {
    while (at < sources.size() && IsSpace(sources[at])) ++at;
    if (at >= sources.size()) break;
    const std::size_t from = at;
    while (at < sources.size() && !IsSpace(sources[at]) && sources[at] != '[') ++at;
    const std::string source = sources.substr(from, at - from);
    if (source.empty()) return false;  // an action list with no source before it
    if (source != "files" && source != "systemd" && !(source == "compat" && !HasNisEntries(file)))
      return false;
    any = true;
    while (at < sources.size() && IsSpace(sources[at])) ++at;
    if (at < sources.size() && sources[at] == '[' && !ReadActions(sources, ++at)) return false;
  }
  return any;
}

bool DatabasesListEveryEntry() {
  std::string config;
  if (!ReadSmallFile("/etc/nsswitch.conf", &config)) {
    if (errno != ENOENT) return false;
    config.clear();
  }
  // A user's groups come from the "initgroups" line when there is one (and `compat` there reads
  // the group file).
  return ListsEveryEntry(config, "passwd", "/etc/passwd", "compat") &&
         ListsEveryEntry(config, "group", "/etc/group", "compat") &&
         ListsEveryEntry(config, "initgroups", "/etc/group", nullptr);
}

// Whether every member the group lists is `name`.
bool OnlyMember(const struct group& group, const std::string& name) {
  for (char** member = group.gr_mem; member && *member; ++member)
    if (name != *member) return false;
  return true;
}

bool Decide(uid_t uid, gid_t gid) {
  if (!DatabasesListEveryEntry()) return false;
  std::vector<char> buffer;
  struct passwd user {};
  struct passwd* found = nullptr;
  if (WithBuffer(buffer,
                 [&](char* b, std::size_t n) { return ::getpwuid_r(uid, &user, b, n, &found); }) !=
          0 ||
      !found || !user.pw_name || user.pw_gid != gid)
    return false;
  const std::string name = user.pw_name;

  std::vector<char> groupBuffer;
  struct group group {};
  struct group* groupFound = nullptr;
  if (WithBuffer(groupBuffer,
                 [&](char* b, std::size_t n) {
                   return ::getgrgid_r(gid, &group, b, n, &groupFound);
                 }) != 0 ||
      !groupFound || !group.gr_name || name != group.gr_name || !OnlyMember(group, name))
    return false;

  // No other user has the group as primary group. A walk that ends in an error (not ENOENT,
  // the end) proves nothing.
  bool alone = true;
  ::setpwent();
  for (;;) {
    struct passwd other {};
    struct passwd* next = nullptr;
    const int rc = WithBuffer(
        buffer, [&](char* b, std::size_t n) { return ::getpwent_r(&other, b, n, &next); });
    if (rc == ENOENT) break;
    if (rc != 0 || !next || (other.pw_gid == gid && other.pw_uid != uid)) {
      alone = false;
      break;
    }
  }
  ::endpwent();
  if (!alone) return false;

  // No other entry of the group database with the same number lists another member.
  ::setgrent();
  for (;;) {
    struct group other {};
    struct group* next = nullptr;
    const int rc = WithBuffer(
        groupBuffer, [&](char* b, std::size_t n) { return ::getgrent_r(&other, b, n, &next); });
    if (rc == ENOENT) break;
    if (rc != 0 || !next || (other.gr_gid == gid && !OnlyMember(other, name))) {
      alone = false;
      break;
    }
  }
  ::endgrent();
  return alone;
}

}  // namespace

bool UsersPrivateGroup(gid_t gid) {
  const uid_t uid = ::geteuid();
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  const FileStamp passwd = StampOf("/etc/passwd");
  const FileStamp group = StampOf("/etc/group");
  const FileStamp nsswitch = StampOf("/etc/nsswitch.conf");
  if (!(passwd == cache.passwd) || !(group == cache.group) || !(nsswitch == cache.nsswitch)) {
    cache.answers.clear();
    cache.passwd = passwd;
    cache.group = group;
    cache.nsswitch = nsswitch;
  }
  for (const Answer& a : cache.answers)
    if (a.uid == uid && a.gid == gid) return a.isPrivate;
  const bool isPrivate = Decide(uid, gid);
  if (cache.answers.size() < 64) cache.answers.push_back({uid, gid, isPrivate});
  return isPrivate;
}

}  // namespace platform
