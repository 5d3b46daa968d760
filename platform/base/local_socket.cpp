/*
 * Socket helpers for local connections: they build a sockaddr_un from a path, check the peer's
 * uid, and move a whole buffer before a deadline. Move polls with the time that is left, then
 * sends or receives without blocking. It repeats until every byte has moved, the time runs out,
 * the peer closes, or an error occurs. The Deadline and steady_clock overloads differ only in how
 * PollTimeoutMs turns the deadline into milliseconds.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace platform::local_socket {
namespace {

// What poll() may wait: -1 without limit, 0 once the time is up.
int PollTimeoutMs(const platform::Deadline& deadline) {
  return deadline.Passed() ? 0 : deadline.PollTimeoutMs();
}

int PollTimeoutMs(std::chrono::steady_clock::time_point deadline) {
  // Rounding up keeps a short remainder from becoming a zero timeout: 2.3 ms left gives 3.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
          .count();
  if (left <= 0) return 0;
  // Far deadlines are clamped to the largest int poll accepts.
  return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                : static_cast<int>(left);
}

template <class DeadlineT>
IoStatus Move(int fd, std::uint8_t* data, std::size_t length, bool sending,
              const DeadlineT& deadline) {
  std::size_t done = 0;
  while (done < length) {
    const int timeout = PollTimeoutMs(deadline);
    // Time is checked before each poll. A zero length returns Ok without polling, and an expired
    // deadline gives TimedOut even when data is ready.
    if (timeout == 0) return IoStatus::TimedOut;
    pollfd p{fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
    const int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno != EINTR) return IoStatus::Error;
    // EINTR and a poll timeout both loop back, and the next check turns an expired deadline into
    // TimedOut.
    if (r <= 0) continue;
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE. MSG_DONTWAIT keeps a
    // readiness that has gone away from blocking the call.
    const ssize_t n = sending ? ::send(fd, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                              : ::recv(fd, data + done, length - done, MSG_DONTWAIT);
    // A zero-byte recv is an orderly close by the peer.
    if (n == 0 && !sending) return IoStatus::Closed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return errno == EPIPE || errno == ECONNRESET ? IoStatus::Closed : IoStatus::Error;
    }
    done += static_cast<std::size_t>(n);
  }
  return IoStatus::Ok;
}

}  // namespace

bool AddressOf(const std::string& path, sockaddr_un* address, int* folderFd) {
  *folderFd = -1;
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // A path that fits sun_path with its terminator is copied as is.
  if (path.size() < sizeof address->sun_path) {
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
  }
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  // For a longer path, the folder is opened with O_PATH and named through /proc/self/fd/N/name.
  // The caller must keep folderFd open until bind or connect is done, then close it.
  const int fd = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const int n = std::snprintf(address->sun_path, sizeof address->sun_path, "/proc/self/fd/%d/%s",
                              fd, path.c_str() + slash + 1);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof address->sun_path) {
    ::close(fd);
    return false;
  }
  *folderFd = fd;
  return true;
}

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  // SO_PEERCRED gives the peer's credentials from when it connected. These are compared with this
  // process's effective uid.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::geteuid();
}

IoStatus SendAll(int fd, const void* data, std::size_t length, const platform::Deadline& deadline) {
  // Move only reads from the buffer when sending.
  return Move(fd, static_cast<std::uint8_t*>(const_cast<void*>(data)), length, true, deadline);
}

IoStatus SendAll(int fd, const void* data, std::size_t length,
                 std::chrono::steady_clock::time_point deadline) {
  return Move(fd, static_cast<std::uint8_t*>(const_cast<void*>(data)), length, true, deadline);
}

IoStatus ReceiveAll(int fd, void* data, std::size_t length, const platform::Deadline& deadline) {
  return Move(fd, static_cast<std::uint8_t*>(data), length, false, deadline);
}

IoStatus ReceiveAll(int fd, void* data, std::size_t length,
                    std::chrono::steady_clock::time_point deadline) {
  return Move(fd, static_cast<std::uint8_t*>(data), length, false, deadline);
}

}  // namespace platform::local_socket
