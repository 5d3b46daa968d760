// Whole reads and writes on a file descriptor, retrying the calls a signal interrupted.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstddef>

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

// Writes all `length` bytes; false at an error.
inline bool WriteExact(int fd, const void* data, std::size_t length) {
  const auto* p = static_cast<const BYTE*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace flash
