// Opening a file that a user or another process can replace. Someone may put a FIFO or a
// device node where a settings file, a picture or a store file is expected; an ordinary
// open(2) of a FIFO waits for a writer (or a reader) for ever, and takes the lock the caller
// holds with it. Every such open goes through these calls instead:
//   1. the file is opened with O_NONBLOCK and O_NOCTTY, so the open itself never waits;
//   2. anything but a regular file is closed again and refused;
//   3. the regular file's descriptor goes back to blocking mode for the reads and writes.
// Flags such as O_NOFOLLOW, O_CREAT, O_EXCL and O_TRUNC keep their meaning (a FIFO is never
// truncated: O_TRUNC does not touch one).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace platform {

// open(2) of `hostPath` with `flags` (O_CLOEXEC and O_NOCTTY added) that never waits: the
// descriptor of a regular file, or -1 with errno set: the open's own error, EISDIR for a
// folder, ENXIO for a FIFO, socket or device node.
int OpenRegularFile(const std::string& hostPath, int flags, mode_t mode = 0600);

// The same as a stdio stream. `mode` is fopen's ("r", "rb", "w", "wb", "a", "r+", "w+", ...);
// a stream for writing does not follow a link in the file's place ("w" and "a" create the file
// 0666 less the umask, as fopen does). Null with errno set.
std::FILE* OpenRegularStream(const std::string& hostPath, const char* mode);

// Writes all `size` bytes of `data` to `fd`, going on after a short write or an interrupted
// one: 0, or the errno of the write that failed (EIO for a write that took nothing). `written`
// (may be null) receives the bytes that went through: all of them, or those before the failure
// (for a caller that tells its own caller how far it got). The one write loop of every writer.
int WriteAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);
// The same at `offset` (pwrite), leaving the descriptor's own offset alone.
int WriteAllAt(int fd, const void* data, std::size_t size, off_t offset,
               std::size_t* written = nullptr);

}  // namespace platform
