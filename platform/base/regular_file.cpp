// Opens that never wait on a FIFO or a device node in a file's place.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

int OpenRegularFile(const std::string& hostPath, int flags, mode_t mode) {
  // O_NONBLOCK keeps open from waiting on a FIFO with no peer or on a device; O_NOCTTY keeps a
  // terminal from becoming the controlling one; O_CLOEXEC keeps the descriptor out of started
  // programs.
  const int fd = ::open(hostPath.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  int error = 0;
  // Only a regular file is kept: a directory fails with EISDIR, anything else with ENXIO, and
  // errno is set again after close so the caller sees that reason.
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (!S_ISREG(st.st_mode))
    error = ENXIO;
  // Blocking I/O comes back unless the caller asked for O_NONBLOCK itself.
  if (error == 0 && !(flags & O_NONBLOCK)) {
    const int now = ::fcntl(fd, F_GETFL);
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::FILE* OpenRegularStream(const std::string& hostPath, const char* mode) {
  if (!mode || !*mode) {
    errno = EINVAL;
    return nullptr;
  }
  // A '+' anywhere in the mode gives read-write; the first letter picks plain read, create and
  // truncate, or create and append.
  const bool update = std::strchr(mode, '+') != nullptr;
  int flags = 0;
  mode_t create = 0666;
  switch (mode[0]) {
    case 'r':
      flags = update ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      // With O_NOFOLLOW a writer fails on a link in the last component rather than writing through
      // it.
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_NOFOLLOW;
      break;
    case 'a':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | O_NOFOLLOW;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  if (std::strchr(mode, 'x')) flags |= O_EXCL;
  const int fd = OpenRegularFile(hostPath, flags, create);
  if (fd < 0) return nullptr;
  // fdopen takes the same mode less the letters only fopen knows.
  std::string streamMode;
  // The 'e' letter's close-on-exec is already set by O_CLOEXEC in OpenRegularFile.
  for (const char* p = mode; *p; ++p)
    if (*p != 'x' && *p != 'e') streamMode.push_back(*p);
  std::FILE* stream = ::fdopen(fd, streamMode.c_str());
  if (!stream) {
    // errno is saved across close so the fdopen failure is what the caller sees.
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return stream;
}

namespace {

// The loop of WriteAll and WriteAllAt: `put` writes at most `size` bytes at `done` bytes in.
template <class Put>
int WriteEvery(const void* data, std::size_t size, std::size_t* written, Put put) {
  const auto* at = static_cast<const char*>(data);
  std::size_t done = 0;
  int err = 0;
  // A short write resumes at `done`, e.g. 10 bytes written as 4 then 6; EINTR retries, a zero
  // return becomes EIO, and `written` gets the count even on error.
  while (done < size) {
    const ssize_t n = put(at + done, size - done, done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += std::size_t(n);
  }
  if (written) *written = done;
  return err;
}

}  // namespace

int WriteAll(int fd, const void* data, std::size_t size, std::size_t* written) {
  return WriteEvery(data, size, written, [fd](const char* at, std::size_t left, std::size_t) {
    return ::write(fd, at, left);
  });
}

int WriteAllAt(int fd, const void* data, std::size_t size, off_t offset, std::size_t* written) {
  return WriteEvery(data, size, written,
                    [fd, offset](const char* at, std::size_t left, std::size_t done) {
                      // pwrite at offset plus done leaves the descriptor's own file position
                      // unmoved.
                      return ::pwrite(fd, at, left, offset + off_t(done));
                    });
}

}  // namespace platform
