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

// Whether the name service answers the database `name` ("passwd", "group") from sources that
// list every entry. Without /etc/nsswitch.conf, or a line for the database, the C library
// reads the files (in `compat` style, which the same check covers).
//
// The C library takes '#' as a comment only where a line starts with it: in "files # sss" or
// "files#sss" it is part of a source's name, and the sources after it are asked. So only a
// whole line is skipped as a comment, and any word of the sources that is not a source known
// to list every entry, or an action list that does not close, makes the answer false.
bool ListsEveryEntry(const std::string& config, const std::string& name, const char* file) {
  std::string sources = "compat";
  for (std::size_t at = 0; at < config.size();) {
    std::size_t end = config.find('\n', at);
    if (end == std::string::npos) end = config.size();
    const std::string line = config.substr(at, end - at);
    at = end + 1;
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#' ||
        line.compare(start, name.size(), name) != 0)
      continue;
    const std::size_t colon = line.find_first_not_of(" \t", start + name.size());
    if (colon == std::string::npos || line[colon] != ':') continue;
    sources = line.substr(colon + 1);  // the last line for the database counts
  }
  bool any = false;
  bool inAction = false;
  std::string word;
  const auto take = [&]() {
    if (word.empty()) return true;
    const std::string source = word;
    word.clear();
    any = true;
    if (source == "files" || source == "systemd") return true;
    return source == "compat" && !HasNisEntries(file);
  };
  for (const char c : sources + " ") {
    if (inAction) {
      inAction = c != ']';
    } else if (c == '[') {
      if (!take()) return false;
      inAction = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (!take()) return false;
    } else {
      word += c;
    }
  }
  return any && !inAction;
}

bool DatabasesListEveryEntry() {
  std::string config;
  if (!ReadSmallFile("/etc/nsswitch.conf", &config)) {
    if (errno != ENOENT) return false;
    config.clear();
  }
  return ListsEveryEntry(config, "passwd", "/etc/passwd") &&
         ListsEveryEntry(config, "group", "/etc/group");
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
