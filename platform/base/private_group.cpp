// Whether a group is the user's own private group (see platform/root.h).
//
// Many systems give each user a group of their own and a umask of 002, so that every folder the
// person makes is group-writable. Such a group lets nobody else write: it bears the user's name,
// is the user's primary group, lists no other member and is no other user's primary group (the
// rule of the widely used strict-modes checks). The answer comes from the user and group
// databases through the system's own calls (files, or whatever the name service holds), and is
// kept until /etc/passwd or /etc/group changes: the trust checks ask it on every path built
// under a group-writable root.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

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
  std::mutex mutex;  // also serialises the walk over the user database (getpwent's position)
  FileStamp passwd;
  FileStamp group;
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

bool Decide(uid_t uid, gid_t gid) {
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
      !groupFound || !group.gr_name || name != group.gr_name)
    return false;
  for (char** member = group.gr_mem; member && *member; ++member)
    if (name != *member) return false;

  // No other user has the group as primary group.
  bool alone = true;
  ::setpwent();
  for (;;) {
    struct passwd other {};
    struct passwd* next = nullptr;
    const int rc = WithBuffer(
        buffer, [&](char* b, std::size_t n) { return ::getpwent_r(&other, b, n, &next); });
    if (rc != 0 || !next) break;  // ENOENT at the end
    if (other.pw_gid == gid && other.pw_uid != uid) {
      alone = false;
      break;
    }
  }
  ::endpwent();
  return alone;
}

}  // namespace

bool UsersPrivateGroup(gid_t gid) {
  const uid_t uid = ::geteuid();
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  const FileStamp passwd = StampOf("/etc/passwd");
  const FileStamp group = StampOf("/etc/group");
  if (!(passwd == cache.passwd) || !(group == cache.group)) {
    cache.answers.clear();
    cache.passwd = passwd;
    cache.group = group;
  }
  for (const Answer& a : cache.answers)
    if (a.uid == uid && a.gid == gid) return a.isPrivate;
  const bool isPrivate = Decide(uid, gid);
  if (cache.answers.size() < 64) cache.answers.push_back({uid, gid, isPrivate});
  return isPrivate;
}

}  // namespace platform
