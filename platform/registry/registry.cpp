// The registry: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, each one file under
// <root>/registry (HKLM.reg, HKCU.reg). Every call first checks whether the file
// changed (another process wrote it) and reads it again if so. A change is made
// under an exclusive lock of the hive's lock file: read the newest file, apply the
// change, write a temporary file and rename it over the hive, so that readers see
// the old or the new file whole. A damaged hive file (lines that do not parse) reads
// as the lines that do, the others logged and skipped; the first change keeps a copy
// of the damaged file as <name>.reg.corrupt.<n> (the first free n) before writing
// the hive back. A hive file that cannot be read at all (not a regular file, over
// the size limit) reads as empty and is never written over.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "autostart.h"
#include "hive.h"
#include "platform/last_error.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "platform/writer_temp.h"
#include "win/base.h"
#include "win/registry.h"

namespace platform {
namespace {

using regimpl::Fold;
using regimpl::Hive;
using regimpl::Key;
using regimpl::Value;

constexpr REGSAM kDelete = 0x00010000u;
constexpr REGSAM kWriteDac = 0x00040000u;
constexpr REGSAM kWriteOwner = 0x00080000u;
constexpr REGSAM kCreateLink = 0x0020u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | kCreateLink | kDelete | kWriteDac | kWriteOwner;

enum HiveId { kMachine = 0, kUser = 1 };
constexpr int kMaxDamagedCopies = 999;
const char* const kHiveFile[] = {"HKLM", "HKCU"};

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const FileId& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

FileId IdOf(const struct stat& st) {
  FileId id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  return id;
}

struct HiveState {
  std::string dir;     // host folder of the file this state belongs to
  bool known = false;  // `id` describes the file that `hive` was read from
  bool present = false;
  bool damaged = false;     // lines were skipped: keep a copy before writing
  bool unreadable = false;  // present but not read: never written over
  bool refused = false;     // unreadable for its owner or mode
  FileId id;
  Hive hive;
};

struct OpenKey {
  HiveId hive;
  std::u16string path;  // as opened (case of the caller)
  REGSAM access;
};

struct State {
  std::mutex mutex;
  HiveState hives[2];
  std::unordered_map<std::uintptr_t, OpenKey> keys;
  std::uintptr_t next = 0x2000;  // never reused, so a stale HKEY stays invalid
  bool machineReadOnly = false;
};

State& S() {
  static State* s = new State();
  return *s;
}

// A write's last error: the platform's map.
LONG ErrorFromErrno(int err) {
  return static_cast<LONG>(platform::WriteErrorFromErrno(err));
}

std::string RegistryFolder() {
  return RootPath("registry");
}

// Reads the hive file again when it is not the one in memory.
void Refresh(HiveState& hs, HiveId which) {
  std::string dir = RegistryFolder();
  if (dir != hs.dir) {
    hs = HiveState();
    hs.dir = dir;
  }
  // No folder (a link out of the root in its place): no hive.
  std::string path = dir.empty() ? dir : dir + "/" + kHiveFile[which] + ".reg";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (!hs.known || hs.present) {
      hs.hive = Hive();
      hs.present = hs.damaged = hs.unreadable = hs.refused = false;
      hs.known = true;
    }
    return;
  }
  if (hs.known && hs.present && IdOf(st) == hs.id) return;
  hs.hive = Hive();
  hs.known = hs.present = true;
  hs.damaged = hs.refused = false;
  hs.unreadable = true;
  // Without blocking: a FIFO in the hive's place must not hold the caller.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    hs.id = IdOf(st);
    return;
  }
  struct stat opened {};
  std::string text;
  bool ok = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            static_cast<std::uint64_t>(opened.st_size) <= regimpl::kMaxFileSize;
  // A hive names the libraries this user's programs load: one that another user owns or
  // can write (or that lies in such a folder) is refused, as ssh refuses its files.
  struct stat folder {};
  const char* why = nullptr;
  const std::string* refused = nullptr;
  if (ok && (why = UntrustedBecause(opened)) != nullptr)
    refused = &path;
  else if (ok && stat(dir.c_str(), &folder) == 0 && (why = UntrustedBecause(folder)) != nullptr)
    refused = &dir;
  if (refused) {
    // Told once, and kept for a program that shows it to the person (platform/root.h).
    platform::TellRefusal(*refused + " " + why + "; it is not used");
    hs.id = IdOf(opened);
    hs.refused = true;
    close(fd);
    return;
  }
  if (ok) {
    hs.id = IdOf(opened);
    text.resize(static_cast<std::size_t>(opened.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      ssize_t n = read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ok = got == text.size();
  } else {
    hs.id = IdOf(st);
  }
  close(fd);
  if (!ok) {
    std::fprintf(stderr, "registry: %s cannot be read; it is left as it is\n", path.c_str());
    return;
  }
  std::vector<regimpl::SkippedLine> skipped;
  hs.unreadable = false;
  hs.damaged = regimpl::Parse(text, &hs.hive, &skipped) != 0;
  for (std::size_t i = 0; i < skipped.size() && i < 8; ++i)
    std::fprintf(stderr, "registry: %s line %zu skipped: %s\n", path.c_str(), skipped[i].number,
                 skipped[i].why);
  if (skipped.size() > 8)
    std::fprintf(stderr, "registry: %s: %zu more lines skipped\n", path.c_str(),
                 skipped.size() - 8);
}

// Keeps the damaged hive file as <file>.corrupt.<n>, n the first free number (a hard
// link: the hive stays in place for readers until the new one replaces it).
bool KeepDamagedCopy(const std::string& file) {
  for (int n = 1; n <= kMaxDamagedCopies; ++n) {
    std::string copy = file + ".corrupt." + std::to_string(n);
    if (link(file.c_str(), copy.c_str()) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Applies `change` to the newest hive and writes it back. `change` answers
// ERROR_SUCCESS to have the result written, anything else to leave the hive as it is.
template <class Change>
LONG Modify(HiveId which, Change&& change) {
  HiveState& hs = S().hives[which];
  std::string dir = RegistryFolder();
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
  std::string base = dir + "/" + kHiveFile[which];
  int lockFd = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return ErrorFromErrno(errno);
  while (flock(lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int err = errno;
      close(lockFd);
      return ErrorFromErrno(err);
    }
  }
  Refresh(hs, which);
  if (hs.unreadable) {
    close(lockFd);
    return hs.refused ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_CORRUPT;
  }
  Hive updated = hs.hive;
  LONG rc = change(updated);
  if (rc == ERROR_SUCCESS) {
    std::string text = regimpl::Serialize(updated);
    std::string file = base + ".reg";
    // A writer's temporary (platform/writer_temp.h) beside the hive, flushed before its rename
    // and the folder after it; what killed writers left goes first.
    platform::RemoveDeadWriterTemps(dir, std::string(kHiveFile[which]) + ".reg");
    platform::WriterTemp temp;
    if (text.size() > regimpl::kMaxFileSize) {
      rc = ERROR_NOT_ENOUGH_MEMORY;
    } else if (!temp.Create(file)) {
      rc = ErrorFromErrno(errno);
    } else if (const int err = platform::WriteAll(temp.Descriptor(), text.data(), text.size())) {
      rc = ErrorFromErrno(err);
    } else if (hs.present && hs.damaged && !KeepDamagedCopy(file)) {
      // Writing now would lose the only copy of what could not be read.
      temp.Discard();
      close(lockFd);
      return ERROR_REGISTRY_CORRUPT;
    } else if (!temp.Replace(file) || !temp.Close()) {
      rc = ErrorFromErrno(errno);
    } else {
      struct stat st {};
      hs.hive = std::move(updated);
      hs.known = hs.present = true;
      hs.damaged = false;
      if (stat(file.c_str(), &st) == 0)
        hs.id = IdOf(st);
      else
        hs.known = false;
    }
  }
  close(lockFd);
  return rc;
}

// ---- Names ------------------------------------------------------------------

bool WidenA(LPCSTR s, std::u16string* out) {
  out->clear();
  if (!s || !*s) return true;
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, s, -1, out->data(), n);
  out->resize(static_cast<std::size_t>(n - 1));
  return true;
}

std::u16string WidenW(LPCWSTR s) {
  return s ? std::u16string(s) : std::u16string();
}

// Checks a sub-key path and joins it to `base`: no leading backslash, no empty
// part; one trailing backslash is allowed and dropped.
LONG JoinPath(const std::u16string& base, std::u16string sub, std::u16string* out) {
  if (!sub.empty() && sub.back() == u'\\') sub.pop_back();
  if (sub.empty()) {
    *out = base;
    return ERROR_SUCCESS;
  }
  if (sub[0] == u'\\') return ERROR_BAD_PATHNAME;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = sub.find(u'\\', start);
    std::size_t len = (end == std::u16string::npos ? sub.size() : end) - start;
    if (len == 0) return ERROR_BAD_PATHNAME;
    if (len > regimpl::kMaxKeyPartLength) return ERROR_INVALID_PARAMETER;
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  *out = base.empty() ? sub : base + u'\\' + sub;
  if (out->size() > regimpl::kMaxKeyPathLength) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// ---- Handles ------------------------------------------------------------------

// Resolves a key handle (caller holds the state lock).
LONG Resolve(HKEY key, OpenKey* out) {
  auto v = reinterpret_cast<std::uintptr_t>(key);
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
    out->hive = key == HKEY_LOCAL_MACHINE ? kMachine : kUser;
    out->path.clear();
    out->access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  auto it = S().keys.find(v);
  if (it == S().keys.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

REGSAM MapGeneric(REGSAM access) {
  if (access & kGenericRead) access |= KEY_READ;
  if (access & kGenericWrite) access |= KEY_WRITE;
  if (access & kGenericAll) access |= KEY_ALL_ACCESS;
  return access & ~(kGenericRead | kGenericWrite | kGenericAll);
}

bool ReadOnly(HiveId hive) {
  return hive == kMachine && S().machineReadOnly;
}

// The access a new handle gets, or ERROR_ACCESS_DENIED.
LONG Grant(HiveId hive, REGSAM wanted, REGSAM* granted) {
  wanted = MapGeneric(wanted);
  if (wanted & kMaximumAllowed) {
    wanted &= ~kMaximumAllowed;
    wanted |= ReadOnly(hive) ? KEY_READ : KEY_ALL_ACCESS;
  }
  if (ReadOnly(hive) && (wanted & kWriteRights)) return ERROR_ACCESS_DENIED;
  *granted = wanted;
  return ERROR_SUCCESS;
}

HKEY NewKey(const OpenKey& k) {
  State& s = S();
  std::uintptr_t v = s.next;
  s.next += 4;
  s.keys.emplace(v, k);
  return reinterpret_cast<HKEY>(v);
}

// ---- Calls on UTF-16 names ----------------------------------------------------

// The hive and path of `sub` under `key`, with no access yet; the caller holds the lock.
LONG ResolveSubKey(HKEY key, const std::u16string& sub, OpenKey* k) {
  OpenKey base;
  LONG rc = Resolve(key, &base);
  if (rc != ERROR_SUCCESS) return rc;
  *k = OpenKey{base.hive, {}, 0};
  return JoinPath(base.path, sub, &k->path);
}

LONG OpenKeyImpl(HKEY key, const std::u16string& sub, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  OpenKey k{};
  LONG rc = ResolveSubKey(key, sub, &k);
  if (rc != ERROR_SUCCESS) return rc;
  HiveState& hs = s.hives[k.hive];
  Refresh(hs, k.hive);
  if (!hs.hive.Exists(Fold(k.path))) return ERROR_FILE_NOT_FOUND;
  if ((rc = Grant(k.hive, access, &k.access)) != ERROR_SUCCESS) return rc;
  *result = NewKey(k);
  return ERROR_SUCCESS;
}

LONG CreateKeyImpl(HKEY key, const std::u16string& sub, REGSAM access, PHKEY result,
                   LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  OpenKey k{};
  LONG rc = ResolveSubKey(key, sub, &k);
  if (rc != ERROR_SUCCESS) return rc;
  if ((rc = Grant(k.hive, access, &k.access)) != ERROR_SUCCESS) return rc;
  HiveState& hs = s.hives[k.hive];
  Refresh(hs, k.hive);
  std::u16string folded = Fold(k.path);
  bool created = false;
  if (!hs.hive.Exists(folded)) {
    // No key deeper than the registry's limit is made (none is read either).
    if (regimpl::Depth(k.path) > regimpl::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    // Making a key needs write access to the hive, whatever the new handle asks.
    if (ReadOnly(k.hive)) return ERROR_ACCESS_DENIED;
    rc = Modify(k.hive, [&](Hive& h) {
      created = h.Create(k.path);
      return created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;  // made meanwhile: nothing to write
    });
    if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS) return rc;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewKey(k);
  return ERROR_SUCCESS;
}

// Finds the value for a query (caller holds the lock). Answers a copy.
LONG FindValue(HKEY key, const std::u16string& name, Value* out) {
  OpenKey k;
  LONG rc = Resolve(key, &k);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  HiveState& hs = S().hives[k.hive];
  Refresh(hs, k.hive);
  Key* found = hs.hive.Find(Fold(k.path));
  if (!found) return ERROR_FILE_NOT_FOUND;
  auto it = found->values.find(Fold(name));
  if (it == found->values.end()) return ERROR_FILE_NOT_FOUND;
  *out = it->second;
  return ERROR_SUCCESS;
}

bool IsString(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Hands stored (or converted) bytes to the caller with the documented size rules.
// A string that was stored without its terminator gets one after the data when
// the buffer has room (not counted in the size), so that a caller never reads on
// past the buffer.
LONG CopyOut(const Value& v, const std::string& bytes, std::size_t unit, LPDWORD type, LPBYTE data,
             LPDWORD dataSize) {
  if (type) *type = v.type;
  DWORD need = static_cast<DWORD>(bytes.size());
  if (!data) {
    if (dataSize) *dataSize = need;
    return ERROR_SUCCESS;
  }
  DWORD room = *dataSize;
  *dataSize = need;
  if (room < need) return ERROR_MORE_DATA;
  std::memcpy(data, bytes.data(), bytes.size());
  if (IsString(v.type) && room >= need + unit) {
    bool terminated =
        bytes.size() >= unit && std::memcmp(bytes.data() + bytes.size() - unit, "\0\0", unit) == 0;
    if (!terminated) std::memset(data + need, 0, unit);
  }
  return ERROR_SUCCESS;
}

LONG SetValueImpl(HKEY key, const std::u16string& name, DWORD type, std::string bytes) {
  if (name.size() > regimpl::kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  if (bytes.size() > regimpl::kMaxValueData) return ERROR_INVALID_PARAMETER;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  OpenKey k;
  LONG rc = Resolve(key, &k);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(k.access & KEY_SET_VALUE) || ReadOnly(k.hive)) return ERROR_ACCESS_DENIED;
  const bool runKey = platform::registry_detail::IsRunKey(Fold(k.path));
  const bool run = runKey && IsString(type);
  std::u16string commandLine;
  if (run) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                               static_cast<unsigned char>(bytes[i + 1]) << 8);
      if (c == 0) break;
      commandLine += c;
    }
  }
  rc = Modify(k.hive, [&](Hive& h) {
    // A key removed behind this handle (its file replaced) comes back.
    if (!k.path.empty()) h.Create(k.path);
    Key& target = h.keys[Fold(k.path)];
    Value& v = target.values[Fold(name)];
    v.name = name;
    v.type = type;
    v.data = std::move(bytes);
    return ERROR_SUCCESS;
  });
  // A Run value starts its program at log-on: the desktop's autostart entry says so. A value
  // of another type starts nothing.
  if (rc == ERROR_SUCCESS && runKey) {
    if (run)
      platform::registry_detail::WriteAutostart(k.hive == kMachine, name, Fold(name), commandLine);
    else
      platform::registry_detail::RemoveAutostart(k.hive == kMachine, Fold(name));
  }
  return rc;
}

LONG DeleteValueImpl(HKEY key, const std::u16string& name) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  OpenKey k;
  LONG rc = Resolve(key, &k);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(k.access & KEY_SET_VALUE) || ReadOnly(k.hive)) return ERROR_ACCESS_DENIED;
  rc = Modify(k.hive, [&](Hive& h) {
    Key* target = h.Find(Fold(k.path));
    if (!target || target->values.erase(Fold(name)) == 0) return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
  });
  if (rc == ERROR_SUCCESS && platform::registry_detail::IsRunKey(Fold(k.path)))
    platform::registry_detail::RemoveAutostart(k.hive == kMachine, Fold(name));
  return rc;
}

std::string Utf16Bytes(const std::u16string& s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xff);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

std::u16string Utf16FromBytes(const std::string& b) {
  std::u16string out(b.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(b[2 * i]) |
                                   static_cast<unsigned char>(b[2 * i + 1]) << 8);
  return out;
}

// ANSI bytes (any embedded NULs kept) to UTF-16 through the ANSI code page.
std::u16string AnsiToUtf16(const BYTE* data, DWORD size) {
  std::u16string out;
  if (size == 0) return out;
  auto* src = reinterpret_cast<LPCSTR>(data);
  int n = MultiByteToWideChar(CP_ACP, 0, src, static_cast<int>(size), nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, src, static_cast<int>(size), out.data(), n);
  return out;
}

std::string Utf16ToAnsi(const std::u16string& s) {
  std::string out;
  if (s.empty()) return out;
  int n = WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

}  // namespace

void SetMachineHiveReadOnly(bool readOnly) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().machineReadOnly = readOnly;
}

}  // namespace platform

using namespace platform;

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  std::u16string sub;
  if (!WidenA(subKey, &sub)) return ERROR_INVALID_PARAMETER;
  return OpenKeyImpl(key, sub, access, result);
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenKeyImpl(key, WidenW(subKey), access, result);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access,
                     LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  std::u16string sub;
  if (!subKey || !WidenA(subKey, &sub)) return ERROR_INVALID_PARAMETER;
  return CreateKeyImpl(key, sub, access, result, disposition);
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access,
                     LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return CreateKeyImpl(key, WidenW(subKey), access, result, disposition);
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  std::u16string name;
  if (!WidenA(valueName, &name)) return ERROR_FILE_NOT_FOUND;
  Value v;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    LONG rc = FindValue(key, name, &v);
    if (rc != ERROR_SUCCESS) return rc;
  }
  if (!IsString(v.type)) return CopyOut(v, v.data, 1, type, data, dataSize);
  return CopyOut(v, Utf16ToAnsi(Utf16FromBytes(v.data)), 1, type, data, dataSize);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  Value v;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    LONG rc = FindValue(key, WidenW(valueName), &v);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return CopyOut(v, v.data, IsString(v.type) ? 2 : 1, type, data, dataSize);
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
  if (!data && dataSize) return ERROR_NOACCESS;
  std::u16string name;
  if (!WidenA(valueName, &name)) return ERROR_INVALID_PARAMETER;
  if (dataSize > regimpl::kMaxValueData) return ERROR_INVALID_PARAMETER;
  std::string bytes = IsString(type) ? Utf16Bytes(AnsiToUtf16(data, dataSize))
                                     : std::string(reinterpret_cast<const char*>(data), dataSize);
  return SetValueImpl(key, name, type, std::move(bytes));
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
  if (!data && dataSize) return ERROR_NOACCESS;
  if (dataSize > regimpl::kMaxValueData) return ERROR_INVALID_PARAMETER;
  return SetValueImpl(key, WidenW(valueName), type,
                      std::string(reinterpret_cast<const char*>(data), dataSize));
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
  std::u16string name;
  if (!WidenA(valueName, &name)) return ERROR_FILE_NOT_FOUND;
  return DeleteValueImpl(key, name);
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  return DeleteValueImpl(key, WidenW(valueName));
}

LONG RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().keys.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS
                                                               : ERROR_INVALID_HANDLE;
}
