// A printer that stops taking a job handed to its language monitor: the port's write fails
// within a minute of the platform clock and the job is listed in error; a restart after the
// device came back prints it from its first byte.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/fresh_root.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/spooler.h"

namespace {

namespace fs = std::filesystem;

// A device at the printer port's socket: one that takes the connection and then nothing, or
// one that takes the whole document and answers it.
class Device {
 public:
  explicit Device(const std::string& name) : path_(platform::PrinterPortSocketPath(name)) {
    fs::create_directories(fs::path(path_).parent_path());
    fs::remove(path_);
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    ok_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(listen_, 4) == 0;
  }
  ~Device() {
    // A reader still waiting (a failed test) is woken.
    ::shutdown(listen_, SHUT_RDWR);
    if (const int fd = accepted_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(listen_);
    fs::remove(path_);
  }
  bool ok() const { return ok_; }
  // Takes the next document whole on a thread of its own, and answers "ok".
  void TakeOneDocument() {
    reader_ = std::thread([this] {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      accepted_ = fd;
      char buffer[65536];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        taken_.append(buffer, static_cast<size_t>(n));
      ::send(fd, "ok 1 0\n", 7, MSG_NOSIGNAL);
      accepted_ = -1;
      ::close(fd);
    });
  }
  // The document taken, once the reader is done.
  std::string Taken() {
    if (reader_.joinable()) reader_.join();
    return taken_;
  }

 private:
  std::string path_;
  int listen_ = -1;
  bool ok_ = false;
  std::atomic<int> accepted_{-1};
  std::thread reader_;
  std::string taken_;
};

class Despool : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NewScratchFolder("despool");
    ASSERT_FALSE(root_.empty());
    platform::SetRoot(root_);
    // Slow enough that the time the test's own calls take stays small beside a minute.
    platform::SetClockScale(20);
    platform::SetPortTimeout(platform::kDefaultPortTimeoutMs);
    ASSERT_TRUE(platform::InstallPrinter(u"MFP"));
    ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"DEVSIM:stops"));
    ASSERT_TRUE(platform::SetPrinterMonitor(u"MFP", MFP_PASS_MONITOR));
    HMODULE module = LoadLibraryA(MFP_PASS_MONITOR);
    ASSERT_NE(module, nullptr);
    holdBack_ = reinterpret_cast<void (*)(int)>(
        reinterpret_cast<void*>(GetProcAddress(module, "PassMonitorHoldBack")));
    ASSERT_NE(holdBack_, nullptr);
    std::u16string name = u"MFP";
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, nullptr));
  }
  void TearDown() override {
    if (holdBack_) holdBack_(0);
    if (printer_) {
      EXPECT_TRUE(ClosePrinter(printer_));
    }
    platform::SetPrinterMonitor(u"MFP", "");
    platform::SetPortTimeout(platform::kDefaultPortTimeoutMs);
    platform::SetClockScale(1);
    fs::remove_all(root_);
  }
  // The listed job's status, or ~0u when it is not listed.
  DWORD JobStatus(DWORD id) {
    DWORD needed = 0, returned = 0;
    if (EnumJobsA(printer_, 0, 100, 1, nullptr, 0, &needed, &returned)) return ~0u;
    std::vector<BYTE> block(needed);
    if (!EnumJobsA(printer_, 0, 100, 1, block.data(), needed, &needed, &returned)) return ~0u;
    for (DWORD i = 0; i < returned; ++i) {
      JOB_INFO_1A job;
      std::memcpy(&job, block.data() + i * sizeof job, sizeof job);
      if (job.JobId == id) return job.Status;
    }
    return ~0u;
  }
  // Waits on the platform clock until the job is shown in error; the ticks it took.
  DWORD TicksUntilError(DWORD id, DWORD since) {
    while (JobStatus(id) != JOB_STATUS_ERROR) {
      if (GetTickCount() - since > 10 * 60 * 1000) return ~0u;
      Sleep(500);
    }
    return GetTickCount() - since;
  }
  // Prints a document of `size` bytes through the monitor; its id.
  DWORD Print(const std::string& document) {
    std::u16string doc = u"doc";
    DOC_INFO_1W info{doc.data(), nullptr, nullptr};
    const DWORD id = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(printer_, const_cast<char*>(document.data()),
                             static_cast<DWORD>(document.size()), &written));
    EXPECT_TRUE(EndDocPrinter(printer_));
    return id;
  }
  static std::string Document() {
    std::string document(8u << 20, '\0');
    for (size_t i = 0; i < document.size(); ++i) document[i] = static_cast<char>(i * 7 + i / 4096);
    return document;
  }
  std::string root_;
  HANDLE printer_ = nullptr;
  void (*holdBack_)(int) = nullptr;
};

// The device takes the connection and stops reading: the port's write times out, the job is
// shown in error within a minute and kept; the device comes back and the restarted job reaches
// it whole.
TEST_F(Despool, StoppedPrinterIsReportedWithinAMinuteAndTakesTheRestartedJob) {
  const std::string document = Document();
  DWORD id = 0;
  {
    Device stopped("stops");
    ASSERT_TRUE(stopped.ok());
    const DWORD start = GetTickCount();
    id = Print(document);
    ASSERT_NE(id, 0u);
    const DWORD ticks = TicksUntilError(id, start);
    RecordProperty("ms_until_error", static_cast<int>(ticks));
    EXPECT_GE(ticks, platform::kDefaultPortTimeoutMs);
    EXPECT_LT(ticks, 60000u) << "reported within a minute";
  }
  Device back("stops");
  ASSERT_TRUE(back.ok());
  back.TakeOneDocument();
  // Still listed in error while it waits; the restart (as the status monitor sends it).
  EXPECT_EQ(JobStatus(id), static_cast<DWORD>(JOB_STATUS_ERROR));
  EXPECT_TRUE(SetJobA(printer_, id, 0, nullptr, JOB_CONTROL_RESTART));
  ASSERT_TRUE(platform::WaitForPrinterIdle(u"MFP", 10 * 60 * 1000));
  EXPECT_EQ(JobStatus(id), ~0u) << "printed and off the list";
  EXPECT_TRUE(back.Taken() == document) << "the device got " << back.Taken().size() << " bytes";
}

// A monitor that takes nothing for now (the device reports itself busy or out of paper) is
// no fault: the job stays printing well past the port time-out and goes on when the monitor
// takes the bytes again.
TEST_F(Despool, MonitorHoldingTheJobBackIsNoFault) {
  Device device("stops");
  ASSERT_TRUE(device.ok());
  device.TakeOneDocument();
  // The port's own time-out (30 s, 1.5 s of real time on this clock): the writes that follow
  // the hold-back go to a device at real speed, which a busy machine may keep waiting longer
  // than a shorter one would allow.
  holdBack_(1);
  const std::string document = Document();
  const DWORD id = Print(document);
  ASSERT_NE(id, 0u);
  Sleep(2 * platform::PortTimeout());
  EXPECT_EQ(JobStatus(id), static_cast<DWORD>(JOB_STATUS_PRINTING));
  holdBack_(0);
  ASSERT_TRUE(platform::WaitForPrinterIdle(u"MFP", 10 * 60 * 1000))
      << "job status " << JobStatus(id);
  EXPECT_EQ(JobStatus(id), ~0u);
  EXPECT_TRUE(device.Taken() == document) << "the device got " << device.Taken().size();
}

}  // namespace
