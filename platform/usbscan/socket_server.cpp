// Serves a BulkDevice to other processes of the same user over a Unix socket.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <poll.h>
#include <unistd.h>

#include "internal.h"
#include "platform/byte_order.h"
#include "platform/served_connections.h"
#include "win/base.h"
#include "wire.h"

namespace platform::usbscan {
namespace {

// Creates the socket folder (0700) or checks that the one there is this user's and private.
bool PrepareDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    errno = EACCES;
    return false;
  }
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

struct SocketServer::Impl {
  int number;
  std::shared_ptr<BulkDevice> device;
  std::string path;
  int listenFd = -1;
  int stopFd = -1;
  std::thread acceptor;
  // At most kMaxConnections at once; each thread joined as it ends.
  ServedConnections connections;

  void AcceptLoop();
  void Serve(int fd);
};

void SocketServer::Impl::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!platform::local_socket::PeerIsSameUser(fd)) {
      ::close(fd);
      continue;
    }
    connections.Add(fd, [this](int connection) { Serve(connection); });  // closed when refused
  }
}

void SocketServer::Impl::Serve(int fd) {
  bool opened = false;
  std::vector<std::uint8_t> payload;
  std::vector<std::uint8_t> reply;
  std::vector<std::uint8_t> buffer;
  for (;;) {
    std::uint8_t type = 0;
    // A client that sends nothing for the idle limit loses its connection.
    connections.SetIdle(fd, true);
    const wire::IoStatus received = wire::ReceiveFrame(fd, &type, &payload, wire::kMaxPayload,
                                                       wire::Deadline::After(kIdleLimitMs));
    connections.SetIdle(fd, false);
    if (received != wire::IoStatus::Ok) break;
    reply.clear();
    std::uint8_t replyType = 0;
    if (type == wire::kOpen && !opened && payload.empty()) {
      replyType = wire::kOpenReply;
      if (!device->Present()) {
        reply.push_back(wire::EncodeResult(BulkResult::Detached));
      } else {
        device->OnOpen();
        opened = true;
        const DeviceIdentity id = device->Identity();
        reply.push_back(wire::EncodeResult(BulkResult::Ok));
        platform::AppendLe16(reply, id.vendorId);
        platform::AppendLe16(reply, id.productId);
        platform::AppendLe16(reply, id.bcdDevice);
        platform::AppendLe16(reply, id.languageId);
      }
    } else if (type == wire::kWrite && opened && payload.size() <= wire::kMaxTransfer) {
      replyType = wire::kWriteReply;
      std::uint32_t accepted = 0;
      BulkResult r =
          device->BulkOut(payload.data(), static_cast<std::uint32_t>(payload.size()), &accepted);
      if (accepted > payload.size()) accepted = static_cast<std::uint32_t>(payload.size());
      reply.push_back(wire::EncodeResult(r));
      platform::AppendLe32(reply, r == BulkResult::Ok ? accepted : 0);
    } else if (type == wire::kRead && opened && payload.size() == 4) {
      const std::uint32_t ask = platform::LoadLe32(payload.data());
      if (ask > wire::kMaxTransfer) break;
      replyType = wire::kReadReply;
      buffer.resize(ask);
      std::uint32_t got = 0;
      BulkResult r = device->BulkIn(buffer.data(), ask, &got);
      if (got > ask) got = ask;
      reply.push_back(wire::EncodeResult(r));
      if (r == BulkResult::Ok) reply.insert(reply.end(), buffer.begin(), buffer.begin() + got);
    } else {
      break;  // a frame out of protocol ends the connection
    }
    if (wire::SendFrame(fd, replyType, reply.data(), static_cast<std::uint32_t>(reply.size()),
                        wire::kNoDeadline) != wire::IoStatus::Ok) {
      break;
    }
  }
  if (opened) device->OnClose();
}

SocketServer::SocketServer(int number, std::shared_ptr<BulkDevice> device)
    : impl_(std::make_unique<Impl>()) {
  impl_->number = number;
  impl_->device = std::move(device);
}

SocketServer::~SocketServer() {
  Stop();
}

int SocketServer::Number() const {
  return impl_->number;
}

bool SocketServer::Start() {
  Impl& s = *impl_;
  if (s.listenFd >= 0) return true;
  if (s.number < 0 || s.number >= kDeviceNameCount || !s.device) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::string dir = SocketDirectory();
  if (!PrepareDirectory(dir)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  s.path = SocketPath(s.number);
  sockaddr_un addr;
  int folderFd = -1;
  if (!platform::local_socket::AddressOf(s.path, &addr, &folderFd)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  struct FolderCloser {
    int fd;
    ~FolderCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{folderFd};

  // A leftover socket of ours whose server is gone is replaced; a live one is not.
  struct stat st;
  if (::lstat(s.path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live =
        probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    if (live) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
    ::unlink(s.path.c_str());
  }

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  const mode_t old = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::chmod(s.path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  s.stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (s.stopFd < 0) {
    ::close(fd);
    ::unlink(s.path.c_str());
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  s.listenFd = fd;
  s.connections.Start();
  s.acceptor = std::thread([&s] { s.AcceptLoop(); });
  return true;
}

void SocketServer::Stop() {
  Impl& s = *impl_;
  if (s.listenFd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(s.stopFd, &one, sizeof one);
  if (s.acceptor.joinable()) s.acceptor.join();
  s.connections.Stop();
  ::unlink(s.path.c_str());
  ::close(s.listenFd);
  ::close(s.stopFd);
  s.listenFd = -1;
  s.stopFd = -1;
}

}  // namespace platform::usbscan
