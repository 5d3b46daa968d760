#include "named_object.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "platform/last_error.h"
#include "platform/mapping_guard.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/sync.h"

namespace platform::syncimpl {
namespace {

constexpr std::uint32_t kMagic = 0x4f4e464du;  // "MFNO"
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 64;
// Larger blocks are refused: nothing shares more, and a hostile size must not
// make a process map gigabytes.
constexpr std::size_t kMaxPayload = std::size_t{64} << 20;
// Longest stem part kept readable; longer names are hashed.
constexpr std::size_t kMaxReadable = 160;

struct Header {
  std::atomic<std::uint32_t> magic;
  std::uint32_t version;
  std::uint32_t kind;
  std::uint32_t reserved;
  std::uint64_t payloadSize;
};
static_assert(sizeof(Header) <= kHeaderSize);

std::uint64_t Fnv1a(std::string_view s, std::uint64_t seed) {
  std::uint64_t h = seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

void AppendHex(std::string& out, std::uint64_t v, int digits) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (i * 4)) & 0xf];
}

using platform::ErrorFromErrno;  // the platform's one map

bool OfdLock(int fd, short type, off_t byte, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

constexpr off_t kGuardByte = 0;
constexpr off_t kPresenceByte = 1;

// Why a file or folder of the named objects is not the user's alone; nullptr when it is: it
// belongs to the user, others have no access and its group none unless that group is the
// user's own private group (platform/root.h).
const char* NotPrivateBecause(const struct stat& st) {
  if (st.st_uid != geteuid()) return "belongs to another user";
  if ((st.st_mode & 007) != 0) return "is open to other users";
  if ((st.st_mode & 070) != 0 && !UsersPrivateGroup(st.st_gid))
    return "is open to its group, which is not this user's own private group";
  return nullptr;
}

bool OwnedPrivately(const struct stat& st) {
  return NotPrivateBecause(st) == nullptr;
}

// Opens the lock file and takes its guard, retrying when the file was removed by
// a detaching process between the open and the lock.
int LockGuard(const std::string& path, DWORD* error) {
  for (;;) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      *error = ErrorFromErrno(errno);
      return -1;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !OwnedPrivately(opened)) {
      close(fd);
      *error = ERROR_ACCESS_DENIED;
      return -1;
    }
    if (!OfdLock(fd, F_WRLCK, kGuardByte, true)) {
      *error = ErrorFromErrno(errno);
      close(fd);
      return -1;
    }
    struct stat now {};
    if (stat(path.c_str(), &now) == 0 && now.st_ino == opened.st_ino && now.st_dev == opened.st_dev)
      return fd;
    close(fd);
  }
}

// The folder of the root's named objects, <runtime>/sync. It and the runtime folder
// must be the user's own and closed to everyone else: then no other user can make,
// hold or remove a name in it.
std::string SyncFolder(DWORD* error) {
  const std::string runtime = RuntimeDirectory();
  const std::string dir = runtime.empty() ? runtime : RuntimePath("sync");
  if (dir.empty()) {
    *error = ERROR_ACCESS_DENIED;
    return {};
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = ErrorFromErrno(errno);
    return {};
  }
  for (const std::string& folder : {runtime, dir}) {
    struct stat st {};
    const char* why = lstat(folder.c_str(), &st) != 0 ? "cannot be read"
                      : !S_ISDIR(st.st_mode)          ? "is not a folder"
                                                      : NotPrivateBecause(st);
    if (why) {
      TellRefusal(folder + ": " + why + "; the programs' shared objects are not made there");
      *error = ERROR_ACCESS_DENIED;
      return {};
    }
  }
  return dir;
}

std::size_t MapSizeFor(std::size_t payload) {
  long page = sysconf(_SC_PAGESIZE);
  std::size_t p = page > 0 ? static_cast<std::size_t>(page) : 4096;
  return (kHeaderSize + payload + p - 1) / p * p;
}

// Gives the new, empty memory file its `size` bytes with their blocks reserved, so that no
// touch of the mapping can later find the disk full (a page that cannot be backed faults with
// SIGBUS). Answers 0 or an errno value.
int Reserve(int fd, std::size_t size) {
  // Growing a file past the process's file-size limit raises SIGXFSZ: refused before.
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < size)
    return EFBIG;
  int rc;
  do {
    rc = posix_fallocate(fd, 0, static_cast<off_t>(size));
  } while (rc == EINTR);
  if (rc != EOPNOTSUPP && rc != EINVAL) return rc;
  // A file system that cannot reserve (where the C library does not write the blocks itself):
  // zeros written take the blocks.
  static const char kZeros[4096] = {};
  for (std::size_t done = 0; done < size; done += sizeof kZeros)
    if (const int err = platform::WriteAllAt(fd, kZeros, std::min(sizeof kZeros, size - done),
                                             static_cast<off_t>(done)))
      return err;
  return 0;
}

// Maps `size` bytes of the memory file `fd` into `a`, guarded against the file being cut.
bool MapBlock(Attachment& a, int fd, std::size_t size, DWORD* error) {
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    *error = ErrorFromErrno(errno);
    return false;
  }
  const int guard = GuardMapping(map, size);
  if (guard < 0) {
    munmap(map, size);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  a.map = map;
  a.mapSize = size;
  a.memFd = fd;
  a.guard = guard;
  return true;
}

std::string FolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// Maps a new object's memory, zeroed, and initialises it.
bool CreateBlock(Attachment& a, Kind kind, std::size_t payloadSize,
                 const std::function<void(void*)>& init, DWORD* error) {
  // Memory of a process that died last is removed, not reused: a process that left
  // while one of its threads held a lock in it still maps that memory.
  unlink(a.memPath.c_str());
  int fd = open(a.memPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return false;
  }
  std::size_t size = MapSizeFor(payloadSize);
  if (const int rc = Reserve(fd, size); rc != 0) {
    close(fd);
    unlink(a.memPath.c_str());
    *error = ErrorFromErrno(rc);
    if (*error == ERROR_DISK_FULL)
      TellRefusal(FolderOf(a.memPath) +
                  ": the disk is full; the programs' shared objects cannot be made there");
    else if (*error == ERROR_FILE_TOO_LARGE)
      TellRefusal(FolderOf(a.memPath) +
                  ": the file-size limit of this process is too small for the programs' shared "
                  "objects");
    return false;
  }
  if (!MapBlock(a, fd, size, error)) {
    close(fd);
    unlink(a.memPath.c_str());
    return false;
  }
  auto* h = static_cast<Header*>(a.map);
  h->version = kVersion;
  h->kind = static_cast<std::uint32_t>(kind);
  h->payloadSize = payloadSize;
  a.payload = static_cast<char*>(a.map) + kHeaderSize;
  a.payloadSize = payloadSize;
  if (init) init(a.payload);
  h->magic.store(kMagic, std::memory_order_release);
  return true;
}

void Unmap(Attachment& a);

// Maps and validates an existing object's memory.
bool OpenBlock(Attachment& a, Kind kind, std::size_t payloadSize, DWORD* error) {
  // Without blocking: whatever stands in the file's place must not hold the caller.
  int fd = open(a.memPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !OwnedPrivately(st) ||
      st.st_size < static_cast<off_t>(kHeaderSize) ||
      static_cast<std::uint64_t>(st.st_size) > MapSizeFor(kMaxPayload)) {
    close(fd);
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  std::size_t size = static_cast<std::size_t>(st.st_size);
  // Guarded before the header is read: the file may be cut at any moment.
  if (!MapBlock(a, fd, size, error)) {
    close(fd);
    return false;
  }
  if (!BlockHeaderFits(a.map, size, kind, payloadSize) || MappingLost(a.guard)) {
    // A name in use by another kind of object, as on Windows.
    *error = ERROR_INVALID_HANDLE;
    Unmap(a);
    return false;
  }
  a.payload = static_cast<char*>(a.map) + kHeaderSize;
  a.payloadSize = payloadSize;
  return true;
}

}  // namespace

bool BlockIntact(const Attachment& a) {
  if (a.memFd < 0) return true;  // a process-private block
  struct stat st {};
  const bool whole = !MappingLost(a.guard) && fstat(a.memFd, &st) == 0 &&
                     static_cast<std::uint64_t>(st.st_size) >= a.mapSize;
  if (!whole)
    TellRefusal(a.memPath +
                ": cut short by another process; the lock in it is refused until "
                "every program using it has ended");
  return whole;
}

bool BlockHeaderFits(const void* block, std::size_t size, Kind kind, std::size_t payloadSize) {
  if (size < kHeaderSize) return false;
  const auto* h = static_cast<const Header*>(block);
  return h->magic.load(std::memory_order_acquire) == kMagic && h->version == kVersion &&
         h->kind == static_cast<std::uint32_t>(kind) && h->payloadSize >= payloadSize &&
         h->payloadSize <= size - kHeaderSize;
}

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<Attachment>> live;
};

Registry& Reg() {
  static Registry* r = new Registry();  // outlives every static handle
  return *r;
}

void Unmap(Attachment& a) {
  // A block that a thread of this process may still hold locked stays mapped, and guarded:
  // the kernel's robust list points into it.
  if (a.map && a.held.load() == 0) {
    UnguardMapping(a.guard);
    munmap(a.map, a.mapSize);
  }
  a.map = nullptr;
  a.guard = -1;
  if (a.memFd >= 0) close(a.memFd);
  a.memFd = -1;
}

// Leaves the object (the lock-file part of a detach): the last one out removes it.
void LeaveObject(Attachment* a) {
  if (a->lockFd >= 0) {
    if (OfdLock(a->lockFd, F_WRLCK, kGuardByte, true)) {
      OfdLock(a->lockFd, F_UNLCK, kPresenceByte, false);
      if (OfdLock(a->lockFd, F_WRLCK, kPresenceByte, false)) {
        // Last one out: the object ends here.
        unlink(a->memPath.c_str());
        unlink(a->lockPath.c_str());
      }
    }
    close(a->lockFd);  // drops every lock of this file description
    a->lockFd = -1;
  }
}

void DetachLocked(Attachment* a) {
  LeaveObject(a);
  Unmap(*a);
}

// At exit a process leaves every object it still has open, as Windows closes a
// process's handles when it ends; otherwise the last process to end would leave
// its memory file behind until the name is next used. The memory stays mapped
// for whatever still runs during exit.
void LeaveAllAtExit() {
  Registry& r = Reg();
  std::vector<std::shared_ptr<Attachment>> open;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& [stem, weak] : r.live) {
      if (auto a = weak.lock()) {
        LeaveObject(a.get());
        open.push_back(std::move(a));
      }
    }
  }
  // `open` lets go outside the lock: a last reference ends in Release.
}

// A child made by fork shares its parent's open objects. The inherited lock-file
// descriptions are the parent's, so the child opens its own and takes presence
// on them: it then counts as attached by itself, and its leaving does not drop
// the parent's presence. (No guard needed: the parent is attached throughout, so
// nobody can remove the object meanwhile.) The registry is locked across fork so
// that the child gets it in a consistent state.
void AtForkPrepare() {
  Reg().mutex.lock();
}
void AtForkParent() {
  Reg().mutex.unlock();
}
void AtForkChild() {
  Registry& r = Reg();
  std::vector<std::shared_ptr<Attachment>> open;
  for (auto& [stem, weak] : r.live) {
    auto a = weak.lock();
    if (!a || a->lockFd < 0) continue;
    int fd = ::open(a->lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    close(a->lockFd);  // the parent keeps its description and locks
    a->lockFd = -1;
    if (fd >= 0 && OfdLock(fd, F_RDLCK, kPresenceByte, false))
      a->lockFd = fd;
    else if (fd >= 0)
      close(fd);
    open.push_back(std::move(a));
  }
  r.mutex.unlock();
}

void Release(Attachment* a) {
  Registry& r = Reg();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.live.find(a->stem);
    if (it != r.live.end() && it->second.expired()) r.live.erase(it);
    DetachLocked(a);
  }
  delete a;
}

void ReleasePrivate(Attachment* a) {
  Unmap(*a);
  delete a;
}

}  // namespace

DWORD MakeStem(Kind kind, std::u16string_view name, std::string* stem) {
  if (name.size() > MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  char space = 'l';
  constexpr std::u16string_view kLocal = u"Local\\";
  constexpr std::u16string_view kGlobal = u"Global\\";
  if (name.substr(0, kLocal.size()) == kLocal) {
    name.remove_prefix(kLocal.size());
  } else if (name.substr(0, kGlobal.size()) == kGlobal) {
    name.remove_prefix(kGlobal.size());
    space = 'g';
  }
  if (name.empty()) return ERROR_INVALID_NAME;
  std::string enc;
  std::string raw;  // the name's UTF-16 units, for hashing
  for (char16_t c : name) {
    if (c == u'\\') return ERROR_BAD_PATHNAME;
    raw += static_cast<char>(c & 0xff);
    raw += static_cast<char>(c >> 8);
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
        c == u'_' || c == u'-') {
      enc += static_cast<char>(c);
    } else {
      enc += '.';
      AppendHex(enc, c, 4);
    }
  }
  if (enc.size() > kMaxReadable) {
    enc = "#";
    AppendHex(enc, Fnv1a(raw, 0xcbf29ce484222325ull), 16);
    AppendHex(enc, Fnv1a(raw, 0x84222325cbf29ce4ull), 16);
  }
  std::string root = Root();
  std::string s = "mfp.";
  s += std::to_string(geteuid());
  s += '.';
  AppendHex(s, Fnv1a(root, 0xcbf29ce484222325ull), 16);
  s += '.';
  s += static_cast<char>(kind);
  s += space;
  s += '.';
  s += enc;
  *stem = std::move(s);
  return ERROR_SUCCESS;
}

std::u16string WidenName(const char* name) {
  std::u16string out;
  if (!name || !*name) return out;
  int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  if (n <= 1) return out;
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, name, -1, out.data(), n);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

AttachResult Attach(Kind kind, std::u16string_view name, std::size_t payloadSize, bool openOnly,
                    const std::function<void(void*)>& init) {
  AttachResult result;
  if (payloadSize == 0 || payloadSize > kMaxPayload) {
    result.error = ERROR_INVALID_PARAMETER;
    return result;
  }
  std::string stem;
  result.error = MakeStem(kind, name, &stem);
  if (result.error != ERROR_SUCCESS) return result;

  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.live.find(stem);
  if (it != r.live.end()) {
    if (auto a = it->second.lock()) {
      if (a->payloadSize < payloadSize) {
        result.error = ERROR_INVALID_HANDLE;
        return result;
      }
      result.attachment = std::move(a);
      result.existed = true;
      return result;
    }
  }

  std::string dir = SyncFolder(&result.error);
  if (dir.empty()) return result;
  auto* a = new Attachment();
  a->stem = stem;
  a->lockPath = dir + "/" + stem + ".lock";
  a->memPath = dir + "/" + stem + ".mem";
  a->lockFd = LockGuard(a->lockPath, &result.error);
  if (a->lockFd < 0) {
    delete a;
    return result;
  }
  bool nobody = OfdLock(a->lockFd, F_WRLCK, kPresenceByte, false);
  bool ok = false;
  if (nobody && openOnly) {
    unlink(a->lockPath.c_str());
    result.error = ERROR_FILE_NOT_FOUND;
  } else if (nobody) {
    ok = CreateBlock(*a, kind, payloadSize, init, &result.error);
    result.created = ok;
  } else {
    ok = OpenBlock(*a, kind, payloadSize, &result.error);
    result.existed = ok;
  }
  if (ok && !OfdLock(a->lockFd, F_RDLCK, kPresenceByte, false)) {
    result.error = ErrorFromErrno(errno);
    Unmap(*a);
    if (result.created) unlink(a->memPath.c_str());
    ok = false;
  }
  if (!ok) {
    if (nobody && !openOnly) unlink(a->lockPath.c_str());
    close(a->lockFd);
    delete a;
    result.created = result.existed = false;
    return result;
  }
  OfdLock(a->lockFd, F_UNLCK, kGuardByte, false);
  static const bool hooked =
      (std::atexit(LeaveAllAtExit), pthread_atfork(AtForkPrepare, AtForkParent, AtForkChild), true);
  (void)hooked;
  std::shared_ptr<Attachment> shared(a, Release);
  r.live[stem] = shared;
  result.attachment = std::move(shared);
  return result;
}

std::shared_ptr<Attachment> AttachPrivate(std::size_t payloadSize,
                                          const std::function<void(void*)>& init) {
  std::size_t size = MapSizeFor(payloadSize);
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  auto* a = new Attachment();
  a->map = map;
  a->mapSize = size;
  a->payload = static_cast<char*>(map) + kHeaderSize;
  a->payloadSize = payloadSize;
  if (init) init(a->payload);
  return std::shared_ptr<Attachment>(a, ReleasePrivate);
}

}  // namespace platform::syncimpl
