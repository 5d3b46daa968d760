#include <gtest/gtest.h>
#include <libusb.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/clock.h"
#include "platform/root.h"
#include "platform/served_connections.h"
#include "platform/usbscan.h"
#include "win/base.h"
#include "win/usbscan.h"
#include "wire.h"
#include "testsupport/fresh_root.h"

extern char** environ;

namespace {

using platform::usbscan::BulkResult;
using platform::usbscan::DeviceIdentity;

// A device that hands back what it was sent, or answers every transfer with `mode`.
class EchoDevice : public platform::usbscan::BulkDevice {
 public:
  DeviceIdentity Identity() override { return {0x2F1C, 0x0302, 0x0123, 0x0407}; }
  bool Present() override { return present; }
  BulkResult BulkOut(const std::uint8_t* data, std::uint32_t length,
                     std::uint32_t* accepted) override {
    std::lock_guard<std::mutex> lock(mutex);
    *accepted = 0;
    if (mode != BulkResult::Ok) return mode;
    bytes.insert(bytes.end(), data, data + length);
    *accepted = length;
    return BulkResult::Ok;
  }
  BulkResult BulkIn(std::uint8_t* data, std::uint32_t length, std::uint32_t* produced) override {
    std::lock_guard<std::mutex> lock(mutex);
    *produced = 0;
    if (mode != BulkResult::Ok) return mode;
    const std::uint32_t n = std::min<std::uint32_t>(length, bytes.size());
    std::copy_n(bytes.begin(), n, data);
    bytes.erase(bytes.begin(), bytes.begin() + n);
    *produced = n;
    return BulkResult::Ok;
  }

  std::mutex mutex;
  std::deque<std::uint8_t> bytes;
  std::atomic<bool> present{true};
  BulkResult mode = BulkResult::Ok;
};

// 30 s of device time-out pass in 1 s: fast enough to wait out a stall, and still a second of
// real time for each socket exchange, which a busy machine does not overrun. Only the calls that
// wait out a time-out run on it: an open's probe (5 s) would have a few real milliseconds.
constexpr double kStallScale = 30;

HANDLE Open(int number) {
  const std::string name = "\\\\.\\usbscan" + std::to_string(number);
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

class UsbScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NewRoot("usbscan-");
    ASSERT_FALSE(root_.empty());
    platform::usbscan::SetBackend(platform::usbscan::Backend::Devsim);
    platform::usbscan::DetachAllDevices();
    platform::usbscan::SetTransferTimeout(30000);
    device_ = std::make_shared<EchoDevice>();
  }
  void TearDown() override {
    platform::SetClockScale(1);
    platform::usbscan::DetachAllDevices();
    std::filesystem::remove_all(root_);
  }

  void SetMode(BulkResult mode) {
    std::lock_guard<std::mutex> lock(device_->mutex);
    device_->mode = mode;
  }

  std::string root_;
  std::shared_ptr<EchoDevice> device_;
};

TEST_F(UsbScanTest, SocketCarriesLargeTransfers) {
  platform::usbscan::SocketServer server(3, device_);
  ASSERT_TRUE(server.Start());
  struct stat st;
  ASSERT_EQ(::stat(platform::usbscan::SocketPath(3).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(platform::usbscan::SocketDirectory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  HANDLE h = Open(3);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DEVICE_DESCRIPTOR d{};
  DWORD got = 0;
  ASSERT_TRUE(
      DeviceIoControl(h, IOCTL_GET_DEVICE_DESCRIPTOR, &d, sizeof d, &d, sizeof d, &got, nullptr));
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(d.usVendorId, 0x2F1C);
  EXPECT_EQ(d.usProductId, 0x0302);
  EXPECT_EQ(d.usBcdDevice, 0x0123);
  EXPECT_EQ(d.usLanguageId, 0x0407);

  std::vector<std::uint8_t> out(2'500'000);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 7);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, nullptr));
  EXPECT_EQ(written, out.size());
  std::vector<std::uint8_t> in(out.size() + 100);
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(h, in.data(), static_cast<DWORD>(in.size()), &read, nullptr));
  EXPECT_EQ(read, out.size());
  in.resize(read);
  EXPECT_EQ(in, out);
  // Nothing left: a read answers 0 bytes.
  ASSERT_TRUE(ReadFile(h, in.data(), 10, &read, nullptr));
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(CloseHandle(h));

  // A second server cannot take a number that is served.
  platform::usbscan::SocketServer second(3, device_);
  EXPECT_FALSE(second.Start());
}

// A root deep enough that the socket path outgrows a socket address still works.
TEST_F(UsbScanTest, SocketUnderALongRoot) {
  const std::string deep = root_ + "/" + std::string(60, 'a') + "/" + std::string(60, 'b');
  std::filesystem::create_directories(deep);
  platform::SetRoot(deep);
  ASSERT_GT(platform::usbscan::SocketPath(9).size(), sizeof(sockaddr_un::sun_path));
  platform::usbscan::SocketServer server(9, device_);
  ASSERT_TRUE(server.Start());
  HANDLE h = Open(9);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::uint8_t b[2] = {4, 2};
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, b, 2, &n, nullptr));
  EXPECT_TRUE(ReadFile(h, b, 2, &n, nullptr));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(b[0], 4);
  CloseHandle(h);
}

// The same failures reach the host whether the device is in process or behind a socket.
TEST_F(UsbScanTest, DeviceFailuresBecomeLastErrors) {
  platform::usbscan::AttachDevice(0, device_);
  platform::usbscan::SocketServer server(1, device_);
  ASSERT_TRUE(server.Start());
  struct Case {
    BulkResult mode;
    DWORD error;
  };
  const Case cases[] = {{BulkResult::Failed, ERROR_GEN_FAILURE},
                        {BulkResult::Stalled, ERROR_SEM_TIMEOUT},
                        {BulkResult::Detached, ERROR_DEVICE_NOT_CONNECTED}};
  for (int number : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(number * 10 + static_cast<int>(c.mode));
      SetMode(BulkResult::Ok);
      HANDLE h = Open(number);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      SetMode(c.mode);
      // A fast clock only while a stall is waited out (it costs little that way).
      if (c.error == ERROR_SEM_TIMEOUT) platform::SetClockScale(kStallScale);
      std::uint8_t b[4] = {1, 2, 3, 4};
      DWORD n = 99;
      const std::uint64_t before = platform::NowMs();
      EXPECT_FALSE(WriteFile(h, b, 4, &n, nullptr));
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(n, 0u);
      EXPECT_FALSE(ReadFile(h, b, 4, &n, nullptr));
      EXPECT_EQ(GetLastError(), c.error);
      if (c.error == ERROR_SEM_TIMEOUT) {
        EXPECT_GE(platform::NowMs() - before, 60000u);
      }
      platform::SetClockScale(1);
      CloseHandle(h);
    }
  }
  // An unplugged device is not there at all.
  SetMode(BulkResult::Ok);
  device_->present = false;
  for (int number : {0, 1}) {
    EXPECT_EQ(Open(number), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
}

TEST_F(UsbScanTest, StoppedServerFailsOpenHandles) {
  auto server = std::make_unique<platform::usbscan::SocketServer>(2, device_);
  ASSERT_TRUE(server->Start());
  HANDLE h = Open(2);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  server.reset();
  std::uint8_t b = 0;
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, &b, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  CloseHandle(h);
  EXPECT_EQ(Open(2), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A peer at the socket that is silent, or that breaks the protocol, fails the host's call within
// the time-out instead of hanging it or overrunning its buffer.
class FakeServer {
 public:
  // `behaviour` runs on each accepted connection.
  FakeServer(int number, std::function<void(int)> behaviour) : behaviour_(std::move(behaviour)) {
    ::mkdir(platform::usbscan::SocketDirectory().c_str(), 0700);
    path_ = platform::usbscan::SocketPath(number);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      behaviour_(c);
      ::close(c);
    });
  }
  ~FakeServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }

 private:
  std::function<void(int)> behaviour_;
  std::string path_;
  int fd_ = -1;
  std::thread thread_;
};

namespace wire = platform::usbscan::wire;

void AnswerOpen(int fd) {
  std::uint8_t type;
  std::vector<std::uint8_t> payload;
  ASSERT_EQ(wire::ReceiveFrame(fd, &type, &payload, 16, wire::kNoDeadline), wire::IoStatus::Ok);
  std::vector<std::uint8_t> reply = {0, 0x1A, 0x2F, 0x01, 0x01, 0, 1, 0x09, 0x04};
  wire::SendFrame(fd, wire::kOpenReply, reply.data(), 9, wire::kNoDeadline);
}

TEST_F(UsbScanTest, SilentOrBrokenPeers) {
  std::atomic<bool> release{false};
  platform::SetClockScale(kStallScale);
  {
    FakeServer silent(5, [&](int) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // A server that accepts but never answers (stopped) costs a device search only the short
    // probe time-out, not the transfer time-out.
    const std::uint64_t before = platform::NowMs();
    EXPECT_EQ(Open(5), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    const std::uint64_t spent = platform::NowMs() - before;
    EXPECT_GE(spent, 5000u);
    EXPECT_LT(spent, 30000u);
    release = true;
  }
  platform::SetClockScale(1);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> header;  // the reply frame to a read of 4 bytes
    std::vector<std::uint8_t> payload;
  };
  const Case cases[] = {
      {"more data than asked", {6, 0, 0, 0, 'r', 0, 0, 0}, {0, 1, 2, 3, 4, 5}},
      {"wrong reply type", {2, 0, 0, 0, 'w', 0, 0, 0}, {0, 1}},
      {"unknown result", {1, 0, 0, 0, 'r', 0, 0, 0}, {9}},
      {"huge length", {0xFF, 0xFF, 0xFF, 0x7F, 'r', 0, 0, 0}, {}},
      {"empty reply", {0, 0, 0, 0, 'r', 0, 0, 0}, {}},
      {"failure with data", {3, 0, 0, 0, 'r', 0, 0, 0}, {1, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer broken(6, [&](int fd) {
      AnswerOpen(fd);
      std::uint8_t type;
      std::vector<std::uint8_t> payload;
      if (wire::ReceiveFrame(fd, &type, &payload, 16, wire::kNoDeadline) != wire::IoStatus::Ok) {
        return;
      }
      ::send(fd, c.header.data(), c.header.size(), MSG_NOSIGNAL);
      if (!c.payload.empty()) ::send(fd, c.payload.data(), c.payload.size(), MSG_NOSIGNAL);
    });
    HANDLE h = Open(6);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::uint8_t buffer[4] = {};
    DWORD n = 99;
    EXPECT_FALSE(ReadFile(h, buffer, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(n, 0u);
    // The connection is given up.
    EXPECT_FALSE(ReadFile(h, buffer, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    CloseHandle(h);
  }
}

// Clients that break the protocol lose their connection; the server serves the next one.
// Resident memory of this process in KiB.
long ResidentKiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  long kib = -1;
  char line[256];
  while (f && std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  if (f) std::fclose(f);
  return kib;
}

// Stalled clients announcing the largest frame cost what they sent, not what they
// announced; connections beyond the limit are refused; a client that leaves is joined
// without waiting for the next one.
TEST_F(UsbScanTest, ServerBoundsConnectionsAndFrames) {
  platform::usbscan::SocketServer server(5, device_);
  ASSERT_TRUE(server.Start());
  auto connect = [] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, platform::usbscan::SocketPath(5).c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  const long before = ResidentKiB();
  std::vector<int> stalled;
  for (int i = 0; i < platform::kMaxConnections; ++i) {
    const int fd = connect();
    const std::uint8_t open[8] = {0, 0, 0, 0, 'O', 0, 0, 0};
    ASSERT_EQ(::send(fd, open, sizeof open, MSG_NOSIGNAL), 8);
    std::uint8_t type = 0;
    std::vector<std::uint8_t> reply;
    ASSERT_EQ(wire::ReceiveFrame(fd, &type, &reply, 64, platform::Deadline::After(30000)),
              wire::IoStatus::Ok);
    // A write frame of the largest size, of which only the header comes.
    const std::uint32_t size = wire::kMaxTransfer;
    const std::uint8_t header[8] = {static_cast<std::uint8_t>(size),
                                    static_cast<std::uint8_t>(size >> 8),
                                    static_cast<std::uint8_t>(size >> 16),
                                    static_cast<std::uint8_t>(size >> 24),
                                    'W',
                                    0,
                                    0,
                                    0};
    ASSERT_EQ(::send(fd, header, sizeof header, MSG_NOSIGNAL), 8);
    stalled.push_back(fd);
  }
  // Every one of them is being served (each had its open reply): one more is refused.
  const int extra = connect();
  std::uint8_t byte;
  pollfd p{extra, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  EXPECT_EQ(::recv(extra, &byte, 1, 0), 0) << "the connection over the limit is closed";
  ::close(extra);
  const long grown = ResidentKiB() - before;
  EXPECT_LT(grown, 64 * 1024) << "KiB for " << stalled.size() << " announced frames";

  // Clients that leave are joined as they go: a new one is served at once.
  for (int fd : stalled) ::close(fd);
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 1000 && h == INVALID_HANDLE_VALUE; ++tries) {
    h = Open(5);
    if (h == INVALID_HANDLE_VALUE) Sleep(10);
  }
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::uint8_t b[3] = {5, 6, 7};
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, b, 3, &n, nullptr));
  CloseHandle(h);
}

TEST_F(UsbScanTest, ServerDropsClientsThatBreakTheProtocol) {
  platform::usbscan::SocketServer server(4, device_);
  ASSERT_TRUE(server.Start());
  const std::vector<std::vector<std::uint8_t>> frames = {
      {0xFF, 0xFF, 0xFF, 0xFF, 'W', 0, 0, 0},                      // longer than any frame
      {1, 0, 0, 0, 'W', 0, 0, 0, 0x00},                            // data before open
      {0, 0, 0, 0, 'O', 0, 0, 0, 2, 0, 0, 0, 'R', 0, 0, 0, 1, 2},  // read count of 2 bytes
      {0, 0, 0, 0, 'O', 0, 0, 0, 4, 0, 0, 0, 'R', 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},  // huge read
      {0, 0, 0, 0, 'Q', 0, 0, 0},                                                    // unknown type
      {0, 0, 0, 0, 'O', 1, 0, 0},  // header padding not zero
  };
  for (const auto& frame : frames) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, platform::usbscan::SocketPath(4).c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    // The server closes the connection (an open reply may come first).
    std::uint8_t type;
    std::vector<std::uint8_t> payload;
    wire::IoStatus s;
    do {
      s = wire::ReceiveFrame(fd, &type, &payload, 64, platform::Deadline::After(30000));
    } while (s == wire::IoStatus::Ok && type == wire::kOpenReply);
    EXPECT_EQ(s, wire::IoStatus::Closed);
    ::close(fd);
  }
  HANDLE h = Open(4);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::uint8_t b[3] = {5, 6, 7};
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, b, 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  CloseHandle(h);
}

TEST(UsbScanLibusb, ErrorCodes) {
  const std::pair<int, DWORD> table[] = {
      {LIBUSB_SUCCESS, ERROR_SUCCESS},
      {LIBUSB_ERROR_IO, ERROR_GEN_FAILURE},
      {LIBUSB_ERROR_INVALID_PARAM, ERROR_INVALID_PARAMETER},
      {LIBUSB_ERROR_ACCESS, ERROR_ACCESS_DENIED},
      {LIBUSB_ERROR_NO_DEVICE, ERROR_DEVICE_NOT_CONNECTED},
      {LIBUSB_ERROR_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {LIBUSB_ERROR_BUSY, ERROR_SHARING_VIOLATION},
      {LIBUSB_ERROR_TIMEOUT, ERROR_SEM_TIMEOUT},
      {LIBUSB_ERROR_OVERFLOW, ERROR_INVALID_DATA},
      {LIBUSB_ERROR_PIPE, ERROR_GEN_FAILURE},
      {LIBUSB_ERROR_INTERRUPTED, ERROR_CANCELLED},
      {LIBUSB_ERROR_NO_MEM, ERROR_NOT_ENOUGH_MEMORY},
      {LIBUSB_ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
      {LIBUSB_ERROR_OTHER, ERROR_GEN_FAILURE},
      {-1234, ERROR_GEN_FAILURE},
  };
  for (const auto& [code, error] : table) {
    EXPECT_EQ(platform::usbscan::LibusbErrorToWin32(code), error) << code;
  }
}

TEST(UsbScanLibusb, NoDeviceNoFile) {
  platform::usbscan::SetBackend(platform::usbscan::Backend::Libusb);
  if (platform::usbscan::LibusbDeviceCount() > 0) {
    platform::usbscan::SetBackend(platform::usbscan::Backend::Devsim);
    GTEST_SKIP() << "a still-image device is attached to this machine";
  }
  // An in-process device does not answer through the libusb backend.
  auto device = std::make_shared<EchoDevice>();
  platform::usbscan::AttachDevice(0, device);
  for (int n : {0, 1, 126}) {
    EXPECT_EQ(Open(n), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
  platform::usbscan::SetBackend(platform::usbscan::Backend::Devsim);
  HANDLE h = Open(0);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  platform::usbscan::DetachAllDevices();
}

// MFP_USB_BACKEND chooses the backend for a process that does not choose one itself; the
// default is the simulated devices. Each case runs in a fresh copy of this test program.
TEST(UsbScanEnvironment, ChoosesTheBackend) {
  if (const char* expect = std::getenv("MFP_USBSCAN_TEST_EXPECT")) {
    const auto want = std::string(expect) == "libusb" ? platform::usbscan::Backend::Libusb
                                                      : platform::usbscan::Backend::Devsim;
    EXPECT_EQ(platform::usbscan::CurrentBackend(), want);
    return;
  }
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "devsim"},  {"devsim", "devsim"}, {"libusb", "libusb"},
      {"LIBUSB", "libusb"}, {"", "devsim"},       {"usb", "devsim"},
  };
  for (const auto& [value, expect] : cases) {
    SCOPED_TRACE(value ? value : "(unset)");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "MFP_USB_BACKEND=", 16) != 0) env.emplace_back(*e);
    }
    if (value) env.push_back(std::string("MFP_USB_BACKEND=") + value);
    env.push_back(std::string("MFP_USBSCAN_TEST_EXPECT=") + expect);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=UsbScanEnvironment.ChoosesTheBackend";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace
