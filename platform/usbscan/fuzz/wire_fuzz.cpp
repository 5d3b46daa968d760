// The device-socket protocol from both sides. With the first byte even, the input is what a
// client sends to the server (which must answer within the protocol or close); odd, it is
// what a server answers to the client of the Devsim backend, which opens the device and
// writes and reads through it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/root.h"
#include "platform/usbscan.h"
#include "win/base.h"
#include "wire.h"

namespace {

using namespace platform::usbscan;

constexpr int kServed = 3;  // the server's device number
constexpr int kFaked = 4;   // where a fake server answers the client

// Takes every write, answers every read with a few bytes.
class Device : public BulkDevice {
 public:
  DeviceIdentity Identity() override { return {0x2F1C, 0x0302, 0x0100, 0x0409}; }
  bool Present() override { return true; }
  BulkResult BulkOut(const std::uint8_t*, std::uint32_t length, std::uint32_t* accepted) override {
    *accepted = length;
    return BulkResult::Ok;
  }
  BulkResult BulkIn(std::uint8_t* data, std::uint32_t length, std::uint32_t* produced) override {
    *produced = length < 16 ? length : 16;
    std::memset(data, 0x5A, *produced);
    return BulkResult::Ok;
  }
};

struct World {
  std::unique_ptr<SocketServer> server;
  int fakeFd = -1;
};

sockaddr_un Address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return a;
}

World Setup() {
  std::string dir = (std::filesystem::temp_directory_path() / "wire-fuzz-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  platform::SetRoot(dir);
  SetBackend(Backend::Devsim);
  SetTransferTimeout(200);
  World w;
  w.server = std::make_unique<SocketServer>(kServed, std::make_shared<Device>());
  if (!w.server->Start()) std::abort();
  w.fakeFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un a = Address(SocketPath(kFaked));
  if (::bind(w.fakeFd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(w.fakeFd, 4) != 0)
    std::abort();
  return w;
}

void SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// A client that says anything: the server answers with frames or closes.
void AsClient(const std::uint8_t* data, std::size_t size) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un a = Address(SocketPath(kServed));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) std::abort();
  SendAll(fd, data, size);
  ::shutdown(fd, SHUT_WR);
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
  while (wire::ReceiveFrame(fd, &type, &payload, wire::kMaxPayload,
                            platform::Deadline::After(2000)) == wire::IoStatus::Ok) {
  }
  ::close(fd);
}

// A server that answers anything: the client opens, writes and reads, and must fail cleanly.
void AsServer(const World& w, const std::uint8_t* data, std::size_t size) {
  std::thread fake([&] {
    pollfd p{w.fakeFd, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return;  // the client did not get as far as connecting
    const int fd = ::accept4(w.fakeFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    SendAll(fd, data, size);
    ::shutdown(fd, SHUT_WR);
    std::uint8_t sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
  });
  const std::string name = "\\\\.\\usbscan" + std::to_string(kFaked);
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    std::uint8_t buffer[256] = {1, 2, 3};
    DWORD n = 0;
    WriteFile(h, buffer, 3, &n, nullptr);
    if (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > sizeof buffer) std::abort();
    CloseHandle(h);
  }
  fake.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const World world = Setup();
  if (size < 1 || size > (1u << 16)) return 0;
  if (data[0] & 1)
    AsServer(world, data + 1, size - 1);
  else
    AsClient(data + 1, size - 1);
  return 0;
}
