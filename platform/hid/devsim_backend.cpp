// The Devsim backend: devices attached in process, then the devices mfp-devsim serves as
// sockets. A read waits for the device's next report; CancelIoEx wakes it.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "internal.h"
#include "platform/local_socket.h"
#include "platform/root.h"
#include "win/hid.h"

namespace platform::hid {

namespace {

// Real time a socket peer gets to answer the greeting.
constexpr int kHelloTimeoutMs = 2000;
// A waiting read looks at its cancel flag at least this often (real milliseconds).
constexpr auto kReadSlice = std::chrono::milliseconds(200);

// Guards every access to the slot map.
std::mutex gSlotsMutex;
// Allocated once and never destroyed, so it stays usable while other statics are destroyed at
// exit.
std::map<int, std::shared_ptr<ReportDevice>>& Slots() {
  static auto* slots = new std::map<int, std::shared_ptr<ReportDevice>>;
  return *slots;
}

// Returns a shared copy under the lock. A device detached meanwhile stays alive for a caller
// already holding it.
std::shared_ptr<ReportDevice> SlotDevice(int number) {
  std::lock_guard lock(gSlotsMutex);
  auto it = Slots().find(number);
  return it == Slots().end() ? nullptr : it->second;
}

// Copies one report into the caller's buffer: a buffer shorter than the report fails.
BOOL Deliver(const std::vector<std::uint8_t>& report, void* buffer, DWORD toRead, DWORD* read) {
  // `read` is written only on success. A too-small buffer fails without copying anything.
  if (toRead < report.size()) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, report.data(), report.size());
  if (read) *read = static_cast<DWORD>(report.size());
  return TRUE;
}

class InProcessHandle : public detail::HidObject {
 public:
  explicit InProcessHandle(std::shared_ptr<ReportDevice> device) : device_(std::move(device)) {}
  Identity Attributes() override { return device_->DeviceIdentity(); }

  // The generation is taken before waiting. Only a Cancel made after this point aborts this read;
  // an earlier one does not. `waiting_` counts readers so that Cancel knows whether any exist, and
  // `leave` lowers the count on every return path.
  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    if (read) *read = 0;
    const std::uint64_t generation = cancels_.load();
    ++waiting_;
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { --n; }
    } leave{waiting_};
    for (;;) {
      if (cancels_.load() != generation) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
      }
      std::vector<std::uint8_t> report;
      // Each wait is bounded by kReadSlice. A timeout loops back and rechecks the cancel
      // generation.
      switch (device_->ReadReport(&report, std::chrono::steady_clock::now() + kReadSlice)) {
        case ReadResult::Ok:
          // A report that arrives together with a cancel is pushed back with Unread. The next read
          // gets it rather than losing it.
          if (cancels_.load() != generation) {
            device_->Unread(std::move(report));
            SetLastError(ERROR_OPERATION_ABORTED);
            return FALSE;
          }
          // If the buffer is too small, the read fails after the report has already been taken
          // from the device.
          return Deliver(report, buffer, toRead, read);
        case ReadResult::Detached:
          SetLastError(ERROR_DEVICE_NOT_CONNECTED);
          return FALSE;
        case ReadResult::TimedOut:
          break;
      }
    }
  }

  // Fails with ERROR_NOT_FOUND when no read is waiting. Otherwise it bumps the generation and
  // wakes the device's readers, so they notice within their current wait rather than at the end of
  // a slice.
  BOOL Cancel() override {
    if (waiting_.load() == 0) {
      SetLastError(ERROR_NOT_FOUND);
      return FALSE;
    }
    ++cancels_;
    device_->WakeReaders();
    return TRUE;
  }

 private:
  std::shared_ptr<ReportDevice> device_;
  std::atomic<std::uint64_t> cancels_{0};
  std::atomic<int> waiting_{0};
};

// Connects to the served device `number`; answers the socket and its greeting, or -1.
int Connect(int number, bool* present, Identity* identity) {
  // Returns an open fd only after all checks pass. Every failure path closes it and returns -1.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  int folderFd = -1;
  if (!local_socket::AddressOf(SocketPath(number), &address, &folderFd)) {
    ::close(fd);
    return -1;
  }
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // The folder descriptor from AddressOf is needed only until connect has run, whatever its
  // result.
  if (folderFd >= 0) ::close(folderFd);
  std::uint8_t type = 0;
  std::vector<std::uint8_t> hello;
  // The peer must run as the same user. It must send a kHello frame of exactly 7 bytes within
  // kHelloTimeoutMs.
  if (rc != 0 || !local_socket::PeerIsSameUser(fd) ||
      !detail::ReceiveFrame(fd, &type, &hello, kHelloTimeoutMs) || type != detail::kHello ||
      hello.size() != 7) {
    ::close(fd);
    return -1;
  }
  *present = hello[0] != 0;
  identity->vendorId = static_cast<std::uint16_t>(hello[1] | (hello[2] << 8));
  identity->productId = static_cast<std::uint16_t>(hello[3] | (hello[4] << 8));
  identity->version = static_cast<std::uint16_t>(hello[5] | (hello[6] << 8));
  return fd;
}

// Owns the socket and the cancel eventfd and closes both when destroyed.
class SocketHandle : public detail::HidObject {
 public:
  SocketHandle(int fd, Identity identity, int cancelFd)
      : fd_(fd), cancelFd_(cancelFd), identity_(identity) {}
  ~SocketHandle() override {
    ::close(fd_);
    ::close(cancelFd_);
  }
  Identity Attributes() override { return identity_; }

  // The mutex lets one read run at a time, so at most one request is ever outstanding. `gone_` is
  // sticky: after any transport failure every later read fails at once.
  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    std::lock_guard lock(readMutex_);
    if (read) *read = 0;
    if (gone_) {
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    }
    // A cancelled read leaves its request standing; the next read waits for its answer.
    if (!requested_) {
      if (!detail::SendFrame(fd_, detail::kReadRequest, nullptr, 0, kHelloTimeoutMs)) {
        gone_ = true;
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
      }
      requested_ = true;
    }
    // Set only around the poll, so Cancel succeeds only while a read is actually blocked.
    waiting_ = true;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {cancelFd_, POLLIN, 0}};
    int r;
    do {
      // Waits without a timeout for either a frame or a cancel. A signal interruption restarts the
      // poll.
      r = ::poll(fds, 2, -1);
    } while (r < 0 && errno == EINTR);
    waiting_ = false;
    // Reading the eventfd resets its counter, so one cancel aborts one read. If a frame is ready
    // at the same moment, the frame is taken instead.
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      (void)!::read(cancelFd_, &count, sizeof count);
      if (!(fds[0].revents & POLLIN)) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
      }
    }
    std::uint8_t type = 0;
    std::vector<std::uint8_t> report;
    // A poll error, a bad frame, a type other than kReport, or an empty report all mark the device
    // gone.
    if (r < 0 || !detail::ReceiveFrame(fd_, &type, &report, kHelloTimeoutMs) ||
        type != detail::kReport || report.empty()) {
      gone_ = true;
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    }
    // Cleared only once an answer arrives, so the next read sends a fresh request.
    requested_ = false;
    return Deliver(report, buffer, toRead, read);
  }

  BOOL Cancel() override {
    if (!waiting_.load()) {
      SetLastError(ERROR_NOT_FOUND);
      return FALSE;
    }
    const std::uint64_t one = 1;
    (void)!::write(cancelFd_, &one, sizeof one);
    return TRUE;
  }

 private:
  int fd_;
  int cancelFd_;
  Identity identity_;
  std::mutex readMutex_;
  bool requested_ = false;
  bool gone_ = false;
  std::atomic<bool> waiting_{false};
};

// Accepts one or two decimal digits, at most kMaxDeviceNumber. "07" gives 7; "123", "+1" and ""
// are refused.
bool ParseNumber(const std::string& text, int* number) {
  if (text.empty() || text.size() > 2) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > kMaxDeviceNumber) return false;
  *number = v;
  return true;
}

}  // namespace

// Replaces any device already in the slot. A slot takes priority over a served socket with the
// same number when enumerating and opening.
void AttachDevice(int number, std::shared_ptr<ReportDevice> device) {
  std::lock_guard lock(gSlotsMutex);
  Slots()[number] = std::move(device);
}
void DetachDevice(int number) {
  std::lock_guard lock(gSlotsMutex);
  Slots().erase(number);
}
void DetachAllDevices() {
  std::lock_guard lock(gSlotsMutex);
  Slots().clear();
}

std::string SocketDirectory() {
  const std::string dir = RuntimePath("hid");
  // A mkdir failure, for instance because the directory already exists, is ignored.
  if (!dir.empty()) ::mkdir(dir.c_str(), 0700);
  return dir;
}
// "" when the root was refused: no device is looked for outside it.
std::string SocketPath(int number) {
  const std::string dir = SocketDirectory();
  // For example, number 3 gives "<dir>/hid3".
  return dir.empty() ? dir : dir + "/hid" + std::to_string(number);
}

namespace detail {

std::vector<Interface> EnumerateDevsim() {
  std::vector<Interface> found;
  for (int n = 0; n <= kMaxDeviceNumber; ++n) {
    // A device in a slot is listed only when present. Its number is not looked for as a socket
    // either way.
    if (auto device = SlotDevice(n)) {
      if (device->Present()) {
        found.push_back({InterfacePath(device->DeviceIdentity(), "devsim&" + std::to_string(n)),
                         device->DeviceIdentity()});
      }
      continue;
    }
    // Connecting is attempted only when the socket path exists. The connection exists just to read
    // the greeting and is closed at once.
    if (::access(SocketPath(n).c_str(), F_OK) != 0) continue;
    bool present = false;
    Identity identity;
    const int fd = Connect(n, &present, &identity);
    if (fd < 0) continue;
    ::close(fd);
    if (present)
      found.push_back({InterfacePath(identity, "devsim&" + std::to_string(n)), identity});
  }
  return found;
}

// A bad number and an unreachable socket give ERROR_FILE_NOT_FOUND. A device that reports not
// present gives ERROR_DEVICE_NOT_CONNECTED.
HANDLE OpenDevsim(const std::string& instance) {
  int number = 0;
  if (!ParseNumber(instance, &number)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (auto device = SlotDevice(number)) {
    if (!device->Present()) {
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return INVALID_HANDLE_VALUE;
    }
    return platform::NewHandle(std::make_shared<InProcessHandle>(device));
  }
  bool present = false;
  Identity identity;
  const int fd = Connect(number, &present, &identity);
  if (fd < 0 || !present) {
    if (fd >= 0) ::close(fd);
    SetLastError(fd < 0 ? ERROR_FILE_NOT_FOUND : ERROR_DEVICE_NOT_CONNECTED);
    return INVALID_HANDLE_VALUE;
  }
  // Non-blocking, so neither Cancel's write nor Read's drain can block.
  const int cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancelFd < 0) {
    ::close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  return platform::NewHandle(std::make_shared<SocketHandle>(fd, identity, cancelFd));
}

}  // namespace detail
}  // namespace platform::hid
