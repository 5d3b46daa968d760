#include "wire.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::usbscan::wire {
namespace {

// Waits until the socket is ready for `events` or the deadline passes.
IoStatus WaitReady(int fd, short events, Deadline deadline) {
  for (;;) {
    if (deadline.Passed()) return IoStatus::TimedOut;
    const int timeout = deadline.PollTimeoutMs();
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, timeout);
    if (r > 0) return IoStatus::Ok;
    if (r < 0 && errno != EINTR) return IoStatus::Error;
  }
}

IoStatus SendAll(int fd, const std::uint8_t* data, std::size_t length, Deadline deadline) {
  std::size_t done = 0;
  while (done < length) {
    IoStatus s = WaitReady(fd, POLLOUT, deadline);
    if (s != IoStatus::Ok) return s;
    const ssize_t n = ::send(fd, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return errno == EPIPE || errno == ECONNRESET ? IoStatus::Closed : IoStatus::Error;
    }
    done += static_cast<std::size_t>(n);
  }
  return IoStatus::Ok;
}

IoStatus ReceiveAll(int fd, std::uint8_t* data, std::size_t length, Deadline deadline) {
  std::size_t done = 0;
  while (done < length) {
    IoStatus s = WaitReady(fd, POLLIN, deadline);
    if (s != IoStatus::Ok) return s;
    const ssize_t n = ::recv(fd, data + done, length - done, MSG_DONTWAIT);
    if (n == 0) return IoStatus::Closed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return errno == ECONNRESET ? IoStatus::Closed : IoStatus::Error;
    }
    done += static_cast<std::size_t>(n);
  }
  return IoStatus::Ok;
}

}  // namespace

bool SocketAddress(const std::string& path, sockaddr_un* address, int* folderFd) {
  *folderFd = -1;
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (path.size() < sizeof address->sun_path) {
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
  }
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string folder = path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const int n = std::snprintf(address->sun_path, sizeof address->sun_path, "/proc/self/fd/%d/%s",
                              fd, name.c_str());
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

std::uint8_t EncodeResult(BulkResult result) {
  switch (result) {
    case BulkResult::Ok:
      return 0;
    case BulkResult::Failed:
      return 1;
    case BulkResult::Stalled:
      return 2;
    case BulkResult::Detached:
      return 3;
  }
  return 1;
}

bool DecodeResult(std::uint8_t byte, BulkResult* result) {
  switch (byte) {
    case 0:
      *result = BulkResult::Ok;
      return true;
    case 1:
      *result = BulkResult::Failed;
      return true;
    case 2:
      *result = BulkResult::Stalled;
      return true;
    case 3:
      *result = BulkResult::Detached;
      return true;
    default:
      return false;
  }
}

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint16_t GetLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t GetLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

IoStatus SendFrame(int fd, std::uint8_t type, const std::uint8_t* payload, std::uint32_t length,
                   Deadline deadline) {
  std::uint8_t header[kHeaderLength] = {};
  for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(length >> (8 * i));
  header[4] = type;
  IoStatus s = SendAll(fd, header, sizeof header, deadline);
  if (s != IoStatus::Ok || length == 0) return s;
  return SendAll(fd, payload, length, deadline);
}

IoStatus ReceiveFrame(int fd, std::uint8_t* type, std::vector<std::uint8_t>* payload,
                      std::uint32_t maxLength, Deadline deadline) {
  std::uint8_t header[kHeaderLength];
  IoStatus s = ReceiveAll(fd, header, sizeof header, deadline);
  if (s != IoStatus::Ok) return s;
  const std::uint32_t length = GetLe32(header);
  if (length > maxLength || header[5] != 0 || header[6] != 0 || header[7] != 0) {
    return IoStatus::Error;
  }
  *type = header[4];
  payload->resize(length);
  if (length == 0) return IoStatus::Ok;
  return ReceiveAll(fd, payload->data(), length, deadline);
}

}  // namespace platform::usbscan::wire
