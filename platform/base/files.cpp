/*
 * Win32 file calls carried out with POSIX calls on the host. Each A or W entry point first refuses
 * a null name, then turns the name into UTF-8: the ANSI code page for A calls, Narrow for W calls.
 * It then hands the name to an *Impl helper, which maps it through HostPath, makes the system
 * calls and sets the last error through the errno table. CreateFileImpl wraps the descriptor in a
 * FileObject registered with NewHandle. ReadFile, WriteFile, CancelIoEx and FlushFileBuffers
 * accept any FileLikeObject handle, while GetFileSize and SetFilePointer accept only a FileObject.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>

#include "internal.h"
#include "platform/kobject.h"
#include "platform/last_error.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "win/base.h"

namespace platform::detail {

namespace {

// What each errno means as a last error: the platform's one table. An errno missing here is
// ERROR_GEN_FAILURE (ERROR_WRITE_FAULT for a step of writing). ENOENT is told apart by its
// folder (ErrorFromErrno).
struct ErrnoMeaning {
  int err;
  DWORD error;
};
// Searched front to back, and the first match wins; the ENOENT row is reached only after
// ErrorFromErrno has checked the parent folder.
constexpr ErrnoMeaning kErrnoMeanings[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},  // a disk that can only be read
    {ELOOP, ERROR_ACCESS_DENIED},  // a link where no link is followed
    {ETXTBSY, ERROR_ACCESS_DENIED},
    {EEXIST, ERROR_FILE_EXISTS},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},  // the user's quota: no room, as a full disk
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EMFILE, ERROR_NOT_ENOUGH_MEMORY},  // no descriptor left: the process is short of room
    {ENFILE, ERROR_NOT_ENOUGH_MEMORY},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ETIMEDOUT, ERROR_TIMEOUT},      // a lock not had in time, a share that does not answer
    {EXDEV, ERROR_NOT_SAME_DEVICE},  // a rename or link across file systems
};

}  // namespace

// With a path, ENOENT checks the parent: "a/b/c" checks "a/b", "/x" checks "/", and "x" checks
// ".". A missing or non-folder parent gives ERROR_PATH_NOT_FOUND; otherwise the table gives
// ERROR_FILE_NOT_FOUND.
DWORD ErrorFromErrno(int err, const std::string& path) {
  if (err == ENOENT && !path.empty()) {
    // A file that is not there, or a folder on its way that is not.
    std::size_t slash = path.find_last_of('/');
    std::string parent = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : std::string(path, 0, slash);
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  }
  for (const ErrnoMeaning& meaning : kErrnoMeanings)
    if (meaning.err == err) return meaning.error;
  return ERROR_GEN_FAILURE;
}

}  // namespace platform::detail

namespace platform {

// There is no path here, so ENOENT always maps to ERROR_FILE_NOT_FOUND.
DWORD ErrorFromErrno(int err) {
  return detail::ErrorFromErrno(err);
}

DWORD WriteErrorFromErrno(int err, const std::string& path) {
  // An errno of 0 becomes EIO, which has no row, so it ends as ERROR_WRITE_FAULT; ENOSPC stays
  // ERROR_DISK_FULL.
  const DWORD error = detail::ErrorFromErrno(err == 0 ? EIO : err, path);
  return error == ERROR_GEN_FAILURE ? ERROR_WRITE_FAULT : error;
}

bool IsOutOfRoom(DWORD error) {
  return error == ERROR_DISK_FULL || error == ERROR_FILE_TOO_LARGE ||
         error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
}

}  // namespace platform

namespace {

using platform::detail::ErrorFromErrno;

// Owns its descriptor and closes it when the last handle reference goes. The access mask is fixed
// at creation and gates Read and Write.
class FileObject : public platform::FileLikeObject {
 public:
  FileObject(int fd, DWORD access) : fd_(fd), access_(access) {}
  ~FileObject() override { ::close(fd_); }

  // Loops until toRead bytes arrive or end of file. A short read at the end still returns TRUE,
  // and a failure reports the bytes already read through *read.
  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    if (!(access_ & GENERIC_READ)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    DWORD total = 0;
    while (total < toRead) {
      ssize_t n = ::read(fd_, static_cast<char*>(buffer) + total, toRead - total);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (read) *read = total;
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
      }
      if (n == 0) break;
      total += static_cast<DWORD>(n);
    }
    if (read) *read = total;
    return TRUE;
  }

  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) override {
    if (!(access_ & GENERIC_WRITE)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    std::size_t total = 0;
    // WriteAll fills total even when it fails, so *written shows the partial count; total never
    // exceeds toWrite, so the cast keeps it.
    const int err = platform::WriteAll(fd_, buffer, toWrite, &total);
    if (written) *written = static_cast<DWORD>(total);
    if (err != 0) {
      SetLastError(platform::WriteErrorFromErrno(err));
      return FALSE;
    }
    return TRUE;
  }

  int fd() const { return fd_; }

 private:
  const int fd_;
  const DWORD access_;
};

bool IsAscii(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) >= 0x80) return false;
  return true;
}

// A-call names are in the ANSI code page; host names are UTF-8.
std::string NameFromA(LPCSTR name) {
  // ASCII bytes are the same in the ANSI code page and in UTF-8, so they pass through unchanged.
  if (IsAscii(name)) return name;
  int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  // If the conversion cannot size the name, the raw bytes are used as they are.
  if (n <= 0) return name;
  std::u16string wide(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), n);
  // With length -1, n counts the terminator, which is dropped here.
  wide.resize(static_cast<std::size_t>(n - 1));
  return platform::detail::Narrow(wide);
}

// Needs at least five characters, a separator at positions 0, 1 and 3, and '.' or '?' at position
// 2; "\\.\COM1" passes, "\\?\C:\x" passes only with a registered opener.
bool IsDeviceName(const std::string& name) {
  if (name.size() <= 4 || (name[0] != '\\' && name[0] != '/') ||
      (name[1] != '\\' && name[1] != '/') || (name[3] != '\\' && name[3] != '/')) {
    return false;
  }
  // "\\.\" names only devices; "\\?\" also prefixes long file paths, so only a registered
  // device namespace (a device interface path) makes it a device.
  return name[2] == '.' || (name[2] == '?' && platform::detail::FindDeviceOpener(name));
}

// Device names go to their opener before HostPath is tried; every other name becomes a host path
// and opens as a regular file.
HANDLE CreateFileImpl(const std::string& name, DWORD access, DWORD disposition) {
  if (name.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (IsDeviceName(name)) {
    platform::DeviceOpener opener = platform::detail::FindDeviceOpener(name);
    if (!opener) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    return opener(name.c_str(), access);
  }
  std::string path = platform::HostPath(name);
  if (path.empty()) {  // a Windows path that leads out of the root
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int flags = O_CLOEXEC;
  bool wantRead = (access & GENERIC_READ) != 0;
  bool wantWrite = (access & GENERIC_WRITE) != 0;
  flags |= wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  struct stat st;
  // Checked before opening so that a folder is refused and the already-exists report can be made;
  // stat follows links.
  bool existed = ::stat(path.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  switch (disposition) {
    case CREATE_NEW:
      // The creating dispositions refuse a link in the last component (ELOOP becomes
      // ERROR_ACCESS_DENIED); OPEN_EXISTING and TRUNCATE_EXISTING follow links.
      flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC | O_NOFOLLOW;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT | O_NOFOLLOW;
      break;
    case TRUNCATE_EXISTING:
      if (!wantWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // Never waits on a FIFO or a device node in the file's place: only a regular file opens.
  int fd = platform::OpenRegularFile(path, flags, 0600);
  if (fd < 0) {
    const int err = errno;
    // ENXIO has no table row and would become ERROR_GEN_FAILURE, so it is reported as
    // ERROR_ACCESS_DENIED.
    SetLastError(err == ENXIO ? ERROR_ACCESS_DENIED : ErrorFromErrno(err, path));
    return INVALID_HANDLE_VALUE;
  }
  // The last error is set even on success, clearing any earlier value, so a caller can read
  // ERROR_ALREADY_EXISTS.
  HANDLE h = platform::NewHandle(std::make_shared<FileObject>(fd, access));
  // CREATE_ALWAYS and OPEN_ALWAYS tell the caller that the file was there.
  SetLastError((existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS))
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return h;
}

// Only regular-file handles qualify; any other FileLikeObject gives null and ERROR_INVALID_HANDLE.
std::shared_ptr<FileObject> FileOf(HANDLE file) {
  auto f = platform::LookupHandleAs<FileObject>(file);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

BOOL DeleteImpl(const std::string& name) {
  std::string path = platform::HostPath(name);
  struct stat st;
  // lstat is used, so only a real folder is refused here; a link is unlinked itself.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(path.c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno, path));
    return FALSE;
  }
  return TRUE;
}

BOOL MoveImpl(const std::string& fromName, const std::string& toName) {
  std::string from = platform::HostPath(fromName);
  std::string to = platform::HostPath(toName);
  struct stat st;
  // Checking the source first makes a missing source report against its own path rather than the
  // destination's.
  if (::lstat(from.c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno, from));
    return FALSE;
  }
  // RENAME_NOREPLACE makes the rename fail when the destination exists instead of replacing it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the no-replace flag.
    if (::lstat(to.c_str(), &st) == 0) {
      err = EEXIST;
    } else if (::rename(from.c_str(), to.c_str()) == 0) {
      return TRUE;
    } else {
      err = errno;
    }
  }
  // EEXIST maps to ERROR_ALREADY_EXISTS rather than the table's ERROR_FILE_EXISTS; other errors
  // are judged against the destination path.
  SetLastError(err == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(err, to));
  return FALSE;
}

BOOL CopyImpl(const std::string& fromName, const std::string& toName, bool failIfExists) {
  std::string from = platform::HostPath(fromName);
  std::string to = platform::HostPath(toName);
  int in = platform::OpenRegularFile(from, O_RDONLY);
  if (in < 0) {
    const int err = errno;
    SetLastError(err == ENXIO ? ERROR_ACCESS_DENIED : ErrorFromErrno(err, from));
    return FALSE;
  }
  struct stat src;
  // The check runs on the open descriptor, so it tests the file actually opened.
  if (::fstat(in, &src) != 0 || S_ISDIR(src.st_mode)) {
    ::close(in);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  struct stat dst;
  if (::stat(to.c_str(), &dst) == 0) {
    // The same device and inode mean the same file, even under another name.
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
      // Copying a file onto itself would truncate it.
      ::close(in);
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
    if (S_ISDIR(dst.st_mode)) {
      ::close(in);
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (failIfExists ? O_EXCL : O_TRUNC);
  // New files take the source's permission bits plus owner read and write: a 0444 source gives
  // 0644. With failIfExists, O_EXCL makes an existing destination fail with ERROR_FILE_EXISTS.
  int out = platform::OpenRegularFile(to, flags, (src.st_mode & 0777) | 0600);
  if (out < 0) {
    int err = errno == ENXIO ? EACCES : errno;
    ::close(in);
    SetLastError(ErrorFromErrno(err, to));
    return FALSE;
  }
  // A 64 KiB chunk per read, on the stack.
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : 0;
      ::close(in);
      // A close failure on the destination is reported only when the read loop ended cleanly.
      if (::close(out) != 0 && err == 0) err = errno;
      if (err != 0) {
        SetLastError(ErrorFromErrno(err));
        return FALSE;
      }
      return TRUE;
    }
    if (const int err = platform::WriteAll(out, buffer, static_cast<std::size_t>(n))) {
      ::close(in);
      ::close(out);
      SetLastError(ErrorFromErrno(err));
      return FALSE;
    }
  }
}

BOOL CreateDirectoryImpl(const std::string& name) {
  std::string path = platform::HostPath(name);
  if (::mkdir(path.c_str(), 0700) != 0) {
    int err = errno;
    // ENOENT maps straight to ERROR_PATH_NOT_FOUND without checking the parent, because a missing
    // parent is the only way mkdir misses.
    SetLastError(err == EEXIST   ? ERROR_ALREADY_EXISTS
                 : err == ENOENT ? ERROR_PATH_NOT_FOUND
                                 : ErrorFromErrno(err, path));
    return FALSE;
  }
  return TRUE;
}

DWORD AttributesImpl(const std::string& name) {
  std::string path = platform::HostPath(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno, path));
    return INVALID_FILE_ATTRIBUTES;
  }
  // Only three answers: a folder, or a file whose owner-write bit decides it, so mode 0444 gives
  // FILE_ATTRIBUTE_READONLY.
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// A null name sets ERROR_PATH_NOT_FOUND; a non-null one leaves the last error as it was.
bool CheckName(const void* name) {
  if (!name) SetLastError(ERROR_PATH_NOT_FOUND);
  return name != nullptr;
}

}  // namespace

// Share mode, flags and template are accepted and ignored.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD, HANDLE) {
  if (!CheckName(name)) return INVALID_HANDLE_VALUE;
  return CreateFileImpl(NameFromA(name), access, disposition);
}

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD, HANDLE) {
  if (!CheckName(name)) return INVALID_HANDLE_VALUE;
  return CreateFileImpl(platform::detail::Narrow(name), access, disposition);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
  // *read is zeroed first, so an early failure reports 0 bytes; a null buffer is allowed only with
  // a zero count.
  if (read) *read = 0;
  auto f = platform::LookupHandleAs<platform::FileLikeObject>(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!buffer && toRead) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  return f->Read(buffer, toRead, read);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  auto f = platform::LookupHandleAs<platform::FileLikeObject>(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!buffer && toWrite) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  return f->Write(buffer, toWrite, written);
}

// The default has nothing pending to cancel.
BOOL platform::FileLikeObject::Cancel() {
  SetLastError(ERROR_NOT_FOUND);
  return FALSE;
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
  auto f = platform::LookupHandleAs<platform::FileLikeObject>(file);
  // Only cancelling all I/O on the handle, with a null overlapped, is accepted.
  if (!f || overlapped) {
    SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return f->Cancel();
}

BOOL FlushFileBuffers(HANDLE file) {
  auto f = platform::LookupHandleAs<platform::FileLikeObject>(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Only regular files are synced; other FileLikeObjects succeed without doing anything, and
  // EINVAL from a file that cannot sync also counts as success.
  if (auto regular = std::dynamic_pointer_cast<FileObject>(f)) {
    if (::fsync(regular->fd()) != 0 && errno != EINVAL) {
      SetLastError(platform::WriteErrorFromErrno(errno));
      return FALSE;
    }
  }
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  auto f = FileOf(file);
  if (!f) return INVALID_FILE_SIZE;
  struct stat st;
  if (::fstat(f->fd(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  // A size of 0x100000005 gives *sizeHigh 1 and a result of 5; NO_ERROR lets the caller tell a
  // real 0xFFFFFFFF low part from failure.
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  auto f = FileOf(file);
  if (!f) return INVALID_SET_FILE_POINTER;
  // With a high part, the two halves form one signed value: high -1 with low 0xFFFFFFFE gives -2.
  // Without one, distance is sign-extended.
  std::int64_t move =
      distanceHigh ? static_cast<std::int64_t>(
                         (static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                         static_cast<DWORD>(distance))
                   : static_cast<std::int64_t>(distance);
  std::int64_t base;
  switch (method) {
    case FILE_BEGIN:
      base = 0;
      break;
    case FILE_CURRENT:
      base = ::lseek(f->fd(), 0, SEEK_CUR);
      break;
    case FILE_END: {
      struct stat st;
      base = ::fstat(f->fd(), &st) == 0 ? st.st_size : -1;
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
  // Both lseek and the fstat branch yield -1 on failure, and errno then says why.
  if (base < 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  // Checked before adding, so neither a negative result nor an int64 overflow reaches lseek; both
  // report ERROR_NEGATIVE_SEEK.
  if ((move < 0 && base + move < 0) || (move > 0 && base > INT64_MAX - move)) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  std::int64_t target = base + move;
  // The limit is 0xFFFFFFFE because 0xFFFFFFFF is INVALID_SET_FILE_POINTER.
  if (!distanceHigh && target > 0xFFFFFFFELL) {
    // Without the high part the answer could not say where the pointer is.
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // The pointer moves only after every check passes, so a refused call leaves it where it was.
  if (::lseek(f->fd(), target, SEEK_SET) < 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(target);
}

BOOL DeleteFileA(LPCSTR name) {
  return CheckName(name) ? DeleteImpl(NameFromA(name)) : FALSE;
}
BOOL DeleteFileW(LPCWSTR name) {
  return CheckName(name) ? DeleteImpl(platform::detail::Narrow(name)) : FALSE;
}
BOOL MoveFileA(LPCSTR from, LPCSTR to) {
  // The source is checked before the destination, so a null source reports ERROR_PATH_NOT_FOUND
  // without looking at the destination.
  return CheckName(from) && CheckName(to) ? MoveImpl(NameFromA(from), NameFromA(to)) : FALSE;
}
BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
  return CheckName(from) && CheckName(to)
             ? MoveImpl(platform::detail::Narrow(from), platform::detail::Narrow(to))
             : FALSE;
}
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
  return CheckName(from) && CheckName(to)
             ? CopyImpl(NameFromA(from), NameFromA(to), failIfExists != FALSE)
             : FALSE;
}
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  return CheckName(from) && CheckName(to)
             ? CopyImpl(platform::detail::Narrow(from), platform::detail::Narrow(to),
                        failIfExists != FALSE)
             : FALSE;
}
BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
  return CheckName(name) ? CreateDirectoryImpl(NameFromA(name)) : FALSE;
}
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) {
  return CheckName(name) ? CreateDirectoryImpl(platform::detail::Narrow(name)) : FALSE;
}
DWORD GetFileAttributesA(LPCSTR name) {
  return CheckName(name) ? AttributesImpl(NameFromA(name)) : INVALID_FILE_ATTRIBUTES;
}
DWORD GetFileAttributesW(LPCWSTR name) {
  return CheckName(name) ? AttributesImpl(platform::detail::Narrow(name)) : INVALID_FILE_ATTRIBUTES;
}
