// Socket helpers of the Devsim backend and its server.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "internal.h"

namespace platform::hid::detail {

namespace {

bool Move(int fd, std::uint8_t* data, std::size_t length, bool sending,
          std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  while (done < length) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd pfd{fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
    const int r = ::poll(&pfd, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t n = sending ? ::send(fd, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                              : ::recv(fd, data + done, length - done, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool SocketAddressOf(const std::string& path, sockaddr_un* address, int* folderFd) {
  *folderFd = -1;
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (path.size() < sizeof address->sun_path) {
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
  }
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return false;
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
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::geteuid();
}

bool SendFrame(int fd, std::uint8_t type, const std::uint8_t* payload, std::size_t length,
               int timeoutMs) {
  if (length > kMaxFrame) return false;
  std::uint8_t frame[2 + kMaxFrame];
  frame[0] = type;
  frame[1] = static_cast<std::uint8_t>(length);
  if (length) std::memcpy(frame + 2, payload, length);
  return Move(fd, frame, length + 2, true,
              std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

bool ReceiveFrame(int fd, std::uint8_t* type, std::vector<std::uint8_t>* payload, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::uint8_t head[2];
  if (!Move(fd, head, 2, false, deadline) || head[1] > kMaxFrame) return false;
  *type = head[0];
  payload->resize(head[1]);
  return head[1] == 0 || Move(fd, payload->data(), head[1], false, deadline);
}

}  // namespace platform::hid::detail
