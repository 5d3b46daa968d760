// Serves one report device over a Unix socket. Each connection is one open handle: it greets
// with the device's presence and ids, then answers each read request with the next report, or
// with "gone" once the device is unplugged.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <list>
#include <mutex>
#include <thread>

#include "internal.h"
#include "platform/local_socket.h"

namespace platform::hid {

namespace {
constexpr int kSendTimeoutMs = 2000;
constexpr auto kWaitSlice = std::chrono::milliseconds(100);
}  // namespace

struct SocketServer::Impl {
  int number;
  std::shared_ptr<ReportDevice> device;
  int listenFd = -1;
  int stopFd = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::list<Connection> connections;

  void Accept() {
    for (;;) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      const int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || fds[1].revents) return;
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      // Threads of closed connections are joined here, so their number stays small.
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->done.load()) {
          it->thread.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      Connection& c = connections.emplace_back();
      c.thread = std::thread([this, fd, &c] {
        Serve(fd);
        ::close(fd);
        c.done = true;
      });
    }
  }

  // True when the peer closed its end (or sent a request that is no read request).
  bool PeerLeft(int fd, int* requests) {
    for (;;) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 0) <= 0) return false;
      std::uint8_t type = 0;
      std::vector<std::uint8_t> payload;
      if (!detail::ReceiveFrame(fd, &type, &payload, kSendTimeoutMs) ||
          type != detail::kReadRequest || !payload.empty()) {
        return true;
      }
      ++*requests;
    }
  }

  void Serve(int fd) {
    if (!local_socket::PeerIsSameUser(fd)) return;
    const Identity id = device->DeviceIdentity();
    const bool present = device->Present();
    const std::uint8_t hello[7] = {
        static_cast<std::uint8_t>(present ? 1 : 0),   static_cast<std::uint8_t>(id.vendorId),
        static_cast<std::uint8_t>(id.vendorId >> 8),  static_cast<std::uint8_t>(id.productId),
        static_cast<std::uint8_t>(id.productId >> 8), static_cast<std::uint8_t>(id.version),
        static_cast<std::uint8_t>(id.version >> 8)};
    if (!detail::SendFrame(fd, detail::kHello, hello, sizeof hello, kSendTimeoutMs) || !present) {
      return;
    }
    int requests = 0;
    while (!stopping.load()) {
      if (PeerLeft(fd, &requests)) return;
      if (requests == 0) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        continue;
      }
      std::vector<std::uint8_t> report;
      switch (device->ReadReport(&report, std::chrono::steady_clock::now() + kWaitSlice)) {
        case ReadResult::Ok:
          if (PeerLeft(fd, &requests) || !detail::SendFrame(fd, detail::kReport, report.data(),
                                                            report.size(), kSendTimeoutMs)) {
            device->Unread(std::move(report));
            return;
          }
          --requests;
          break;
        case ReadResult::Detached:
          (void)detail::SendFrame(fd, detail::kGone, nullptr, 0, kSendTimeoutMs);
          return;
        case ReadResult::TimedOut:
          break;
      }
    }
  }
};

SocketServer::SocketServer(int number, std::shared_ptr<ReportDevice> device)
    : impl_(std::make_unique<Impl>()) {
  impl_->number = number;
  impl_->device = std::move(device);
}

SocketServer::~SocketServer() {
  Stop();
}

bool SocketServer::Start() {
  const std::string path = SocketPath(impl_->number);
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  int folderFd = -1;
  if (!local_socket::AddressOf(path, &address, &folderFd)) {
    ::close(fd);
    return false;
  }
  const mode_t old = ::umask(0177);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(old);
  if (folderFd >= 0) ::close(folderFd);
  if (!bound || ::listen(fd, 16) != 0) {
    ::close(fd);
    return false;
  }
  impl_->listenFd = fd;
  impl_->stopFd = ::eventfd(0, EFD_CLOEXEC);
  impl_->acceptor = std::thread([this] { impl_->Accept(); });
  return true;
}

void SocketServer::Stop() {
  if (impl_->listenFd < 0) return;
  impl_->stopping = true;
  const std::uint64_t one = 1;
  (void)!::write(impl_->stopFd, &one, sizeof one);
  impl_->device->WakeReaders();
  impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& c : impl_->connections) c.thread.join();
    impl_->connections.clear();
  }
  ::close(impl_->listenFd);
  ::close(impl_->stopFd);
  ::unlink(SocketPath(impl_->number).c_str());
  impl_->listenFd = -1;
}

}  // namespace platform::hid
