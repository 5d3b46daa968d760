// The Devsim backend: in-process devices and the client of the mfp-devsim program's sockets.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "internal.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "win/base.h"
#include "wire.h"

namespace platform::usbscan {

std::string SocketDirectory() {
  return platform::RuntimePath("usbscan");
}

// "" when the root was refused: no device is looked for outside it.
std::string SocketPath(int number) {
  const std::string dir = SocketDirectory();
  return dir.empty() ? dir : dir + "/usbscan" + std::to_string(number);
}

namespace detail {
namespace {

// Longest wait for a served device to answer an open, in virtual milliseconds.
constexpr DWORD kOpenProbeTimeoutMs = 5000;

class InProcessSession : public Session {
 public:
  InProcessSession(int number, std::shared_ptr<BulkDevice> device)
      : number_(number), device_(std::move(device)), identity_(device_->Identity()) {
    device_->OnOpen();
  }

  DeviceIdentity Identity() const override { return identity_; }

  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    if (!StillAttached()) return FailWith(BulkResult::Detached);
    std::uint32_t got = 0;
    BulkResult r = device_->BulkIn(static_cast<std::uint8_t*>(buffer), toRead, &got);
    if (r != BulkResult::Ok) return FailWith(r);
    *read = got > toRead ? toRead : got;
    return TRUE;
  }

  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) override {
    if (!StillAttached()) return FailWith(BulkResult::Detached);
    std::uint32_t put = 0;
    BulkResult r = device_->BulkOut(static_cast<const std::uint8_t*>(buffer), toWrite, &put);
    if (r != BulkResult::Ok) return FailWith(r);
    *written = put > toWrite ? toWrite : put;
    return TRUE;
  }

  void Close() override { device_->OnClose(); }

 private:
  // A device moved to another number or detached no longer answers this handle.
  bool StillAttached() const { return AttachedDevice(number_) == device_; }

  int number_;
  std::shared_ptr<BulkDevice> device_;
  DeviceIdentity identity_;
};

class SocketSession : public Session {
 public:
  SocketSession(int fd, DeviceIdentity identity) : fd_(fd), identity_(identity) {}
  ~SocketSession() override {
    if (fd_ >= 0) ::close(fd_);
  }

  DeviceIdentity Identity() const override { return identity_; }
  void SetIdentity(const DeviceIdentity& identity) { identity_ = identity; }

  // One bulk transfer: a read larger than one frame answers at most a frame's worth.
  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    const std::uint32_t ask = std::min<std::uint32_t>(toRead, wire::kMaxTransfer);
    std::vector<std::uint8_t> request;
    platform::AppendLe32(request, ask);
    std::vector<std::uint8_t> reply;
    BulkResult result;
    if (!Exchange(wire::kRead, request, wire::kReadReply, ask + 1, &reply, &result)) return FALSE;
    if (result != BulkResult::Ok) return FailWith(result);
    const std::uint32_t got = static_cast<std::uint32_t>(reply.size() - 1);
    std::memcpy(buffer, reply.data() + 1, got);
    *read = got;
    return TRUE;
  }

  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) override {
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    DWORD total = 0;
    while (total < toWrite) {
      const std::uint32_t put = std::min<std::uint32_t>(toWrite - total, wire::kMaxTransfer);
      std::vector<std::uint8_t> request(in + total, in + total + put);
      std::vector<std::uint8_t> reply;
      BulkResult result;
      if (!Exchange(wire::kWrite, request, wire::kWriteReply, 5, &reply, &result)) return FALSE;
      if (result != BulkResult::Ok) {
        if (total > 0) break;
        return FailWith(result);
      }
      if (reply.size() != 5) return Broken(ERROR_INVALID_DATA);
      const std::uint32_t accepted = platform::LoadLe32(reply.data() + 1);
      if (accepted > put) return Broken(ERROR_INVALID_DATA);
      total += accepted;
      if (accepted < put) break;
    }
    *written = total;
    return TRUE;
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // One request and its answer within the transfer time-out. The answer is checked against
  // what was asked: its type, its length and its result byte. On failure the last error is set
  // and the connection is given up (its stream is no longer in step).
  bool Exchange(std::uint8_t type, const std::vector<std::uint8_t>& request, std::uint8_t replyType,
                std::uint32_t maxReply, std::vector<std::uint8_t>* reply, BulkResult* result,
                DWORD timeoutMs = TransferTimeout()) {
    if (fd_ < 0) {
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return false;
    }
    const wire::Deadline deadline = wire::Deadline::After(timeoutMs);
    wire::IoStatus s = wire::SendFrame(fd_, type, request.data(),
                                       static_cast<std::uint32_t>(request.size()), deadline);
    std::uint8_t gotType = 0;
    if (s == wire::IoStatus::Ok) s = wire::ReceiveFrame(fd_, &gotType, reply, maxReply, deadline);
    switch (s) {
      case wire::IoStatus::Ok:
        break;
      case wire::IoStatus::TimedOut:
        return Broken(ERROR_SEM_TIMEOUT);
      case wire::IoStatus::Closed:
        return Broken(ERROR_DEVICE_NOT_CONNECTED);
      case wire::IoStatus::Error:
        return Broken(ERROR_INVALID_DATA);
    }
    if (gotType != replyType || reply->empty() || !wire::DecodeResult((*reply)[0], result)) {
      return Broken(ERROR_INVALID_DATA);
    }
    if (*result != BulkResult::Ok && reply->size() != (replyType == wire::kWriteReply ? 5u : 1u)) {
      return Broken(ERROR_INVALID_DATA);
    }
    return true;
  }

 private:
  bool Broken(DWORD error) {
    Close();
    SetLastError(error);
    return false;
  }

  int fd_;
  DeviceIdentity identity_;
};

}  // namespace

std::unique_ptr<Session> OpenInProcess(int number, DWORD* error) {
  std::shared_ptr<BulkDevice> device = AttachedDevice(number);
  if (!device || !device->Present()) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  return std::make_unique<InProcessSession>(number, std::move(device));
}

std::unique_ptr<Session> OpenSocket(int number, DWORD* error) {
  *error = ERROR_FILE_NOT_FOUND;
  const std::string path = SocketPath(number);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return nullptr;
  // Only a socket of this user's own is a device.
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return nullptr;
  sockaddr_un addr;
  int folderFd = -1;
  if (!platform::local_socket::AddressOf(path, &addr, &folderFd)) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected =
      fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (folderFd >= 0) ::close(folderFd);
  // A stale socket (nobody serves this number) or a peer of another user is no device.
  if (!connected || !platform::local_socket::PeerIsSameUser(fd)) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  auto session = std::make_unique<SocketSession>(fd, DeviceIdentity{});
  std::vector<std::uint8_t> reply;
  BulkResult result;
  // A server that is stopped still accepts the connection (the kernel does); it must not cost
  // a device search the whole transfer time-out.
  if (!session->Exchange(wire::kOpen, {}, wire::kOpenReply, 9, &reply, &result,
                         std::min(TransferTimeout(), kOpenProbeTimeoutMs))) {
    *error = GetLastError();
    return nullptr;
  }
  if (result != BulkResult::Ok) return nullptr;  // unplugged: not there
  if (reply.size() != 9) {
    *error = ERROR_INVALID_DATA;
    return nullptr;
  }
  DeviceIdentity id;
  id.vendorId = platform::LoadLe16(reply.data() + 1);
  id.productId = platform::LoadLe16(reply.data() + 3);
  id.bcdDevice = platform::LoadLe16(reply.data() + 5);
  id.languageId = platform::LoadLe16(reply.data() + 7);
  session->SetIdentity(id);
  return session;
}

}  // namespace detail
}  // namespace platform::usbscan
