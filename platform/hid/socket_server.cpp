// Serves one report device over a Unix socket. Each connection is one open handle: it greets
// with the device's presence and ids, then answers each read request with the next report, or
// with "gone" once the device is unplugged.
#include <poll.h>

#include <cerrno>

#include "internal.h"
#include "platform/local_server.h"

namespace platform::hid {

namespace {
constexpr int kSendTimeoutMs = 2000;
constexpr auto kWaitSlice = std::chrono::milliseconds(100);
}  // namespace

struct SocketServer::Impl {
  int number;
  std::shared_ptr<ReportDevice> device;
  LocalServer server;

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

  void Serve(int fd, int stopFd) {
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
    while (!server.Stopping()) {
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
  return impl_->server.Start(SocketPath(impl_->number), [this](int fd, int stopFd) {
    impl_->Serve(fd, stopFd);
  }) == LocalServer::Ok;
}

void SocketServer::Stop() {
  impl_->server.Stop([this] { impl_->device->WakeReaders(); });
}

}  // namespace platform::hid
