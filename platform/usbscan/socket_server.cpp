// Serves a BulkDevice to other processes of the same user over a Unix socket.
#include <string>

#include "internal.h"
#include "platform/byte_order.h"
#include "platform/local_server.h"
#include "win/base.h"
#include "wire.h"

namespace platform::usbscan {

// Holds what one served device needs: its number, the device, and the LocalServer that runs Serve
// for each accepted connection with that connection's descriptor.
struct SocketServer::Impl {
  int number;
  std::shared_ptr<BulkDevice> device;
  // At most kMaxConnections at once; each thread joined as it ends.
  LocalServer server;

  void Serve(int fd);
};

// Each pass reads one frame, answers it and loops. A failed receive, a frame out of protocol or a
// failed send ends the connection. `opened` pairs each OnOpen with exactly one OnClose.
void SocketServer::Impl::Serve(int fd) {
  bool opened = false;
  std::vector<std::uint8_t> payload;
  std::vector<std::uint8_t> reply;
  std::vector<std::uint8_t> buffer;
  for (;;) {
    std::uint8_t type = 0;
    // A client that sends nothing for the idle limit loses its connection.
    server.SetIdle(fd, true);
    const wire::IoStatus received = wire::ReceiveFrame(fd, &type, &payload, wire::kMaxPayload,
                                                       wire::Deadline::After(kIdleLimitMs));
    server.SetIdle(fd, false);
    if (received != wire::IoStatus::Ok) break;
    reply.clear();
    std::uint8_t replyType = 0;
    // An open is taken only once per connection and only with an empty payload, so a repeated open
    // ends the connection.
    if (type == wire::kOpen && !opened && payload.empty()) {
      replyType = wire::kOpenReply;
      if (!device->Present()) {
        // A one-byte failure reply is what the client's Exchange requires for a non-Ok open, and
        // OpenSocket then reports the number as not there.
        reply.push_back(wire::EncodeResult(BulkResult::Detached));
      } else {
        device->OnOpen();
        opened = true;
        const DeviceIdentity id = device->Identity();
        // One result byte and four 16-bit values make the 9 bytes OpenSocket checks for.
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
      // Clamped because the client treats accepted > sent as broken data and drops the connection.
      if (accepted > payload.size()) accepted = static_cast<std::uint32_t>(payload.size());
      reply.push_back(wire::EncodeResult(r));
      // The count goes out even on failure: the client insists on 5 bytes for every write reply.
      platform::AppendLe32(reply, r == BulkResult::Ok ? accepted : 0);
    } else if (type == wire::kRead && opened && payload.size() == 4) {
      const std::uint32_t ask = platform::LoadLe32(payload.data());
      // An oversized ask ends the connection before any buffer is sized for it.
      if (ask > wire::kMaxTransfer) break;
      replyType = wire::kReadReply;
      buffer.resize(ask);
      std::uint32_t got = 0;
      BulkResult r = device->BulkIn(buffer.data(), ask, &got);
      if (got > ask) got = ask;
      reply.push_back(wire::EncodeResult(r));
      // On failure only the result byte goes out, which is the 1-byte length the client requires
      // for a failed read.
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
  // A running server makes Start a no-op that succeeds.
  if (s.server.Running()) return true;
  if (s.number < 0 || s.number >= kDeviceNameCount || !s.device) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The handler holds a reference to *impl_; the destructor's Stop ends serving before impl_ is
  // freed.
  switch (s.server.Start(SocketPath(s.number), [&s](int fd, int) { s.Serve(fd); })) {
    case LocalServer::Ok:
      return true;
    case LocalServer::FolderRefused:
    case LocalServer::BindFailed:
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    case LocalServer::BadPath:
      SetLastError(ERROR_INVALID_NAME);
      return false;
    case LocalServer::PathTaken:
      SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    case LocalServer::NoResources:
      break;
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return false;
}

void SocketServer::Stop() {
  impl_->server.Stop();
}

}  // namespace platform::usbscan
