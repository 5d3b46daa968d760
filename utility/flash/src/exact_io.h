// Whole reads and writes on a file descriptor, retrying the calls a signal interrupted.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstddef>

#include "platform/regular_file.h"
#include "win/base.h"

namespace flash {

// Reads exactly `length` bytes; false at an error or the file's end before them.
inline bool ReadExact(int fd, void* data, std::size_t length) {
  auto* p = static_cast<BYTE*>(data);
  while (length > 0) {
    const ssize_t n = ::read(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes all `length` bytes (platform::WriteAll); false at an error, errno then its reason.
inline bool WriteExact(int fd, const void* data, std::size_t length) {
  const int err = platform::WriteAll(fd, data, length);
  if (err != 0) errno = err;
  return err == 0;
}

}  // namespace flash
