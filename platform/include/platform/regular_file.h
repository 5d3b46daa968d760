// Opening a file that a user or another process can replace: a FIFO or a device node in the
// file's place must never block the caller (nor whatever lock it holds), and is refused.
//
//   int fd = platform::OpenRegularFile(hostPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW);
//   if (fd < 0) ...;   // errno: the open's, or ENXIO / EINVAL for something not a file
//
// The open itself never waits (O_NONBLOCK); once the descriptor is known to be a regular file,
// it is made blocking again, so reads and writes behave as usual. O_CLOEXEC and O_NOCTTY are
// always added.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// A descriptor of the regular file at `hostPath` opened with `flags` (and `mode` when it is
// created), or -1 with errno set.
int OpenRegularFile(const std::string& hostPath, int flags, mode_t mode = 0600);

}  // namespace platform
