// mfp-devsim serves devices to other processes: this test process (and a child of it) finds
// them through the device files and talks to them.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "devsim/catalogue.h"
#include "devsim/program_launch.h"
#include "host.h"

namespace {

using namespace devsim_test;

class DevsimProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = UseFreshRoot();
    platform::usbscan::SetTransferTimeout(30000);
  }

  void TearDown() override {
    Stop();
    std::filesystem::remove_all(root_);
  }

  // Starts the program and waits for its ready line (bounded, in case it never comes).
  std::string Start(std::vector<std::string> args) {
    const devsim::LaunchedProgram launched =
        devsim::LaunchProgram(MFP_DEVSIM_PROGRAM, root_, args, &pid_);
    EXPECT_TRUE(launched.piped);
    EXPECT_TRUE(launched.spawned);
    return launched.readyLine;
  }

  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  std::string root_;
  pid_t pid_ = -1;
};

TEST_F(DevsimProgram, AnotherProcessFindsAndUsesTheDevice) {
  const std::string ready =
      Start({"--product", "0x0201", "--product", "0x0401", "--ready-file", root_ + "/ready"});
  ASSERT_EQ(ready, "ready usbscan0=2f1b:0201 usbscan1=2f1d:0401 hid0=2f1b:0201 hid1=2f1d:0401");

  // The sockets are private to the user.
  struct stat st;
  ASSERT_EQ(::stat(platform::usbscan::SocketDirectory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(platform::usbscan::SocketPath(0).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  devsim::DeviceConfig config;
  ASSERT_TRUE(devsim::CatalogueConfig(0x0201, &config));
  const devsim::InquiryBytes expected = devsim::BuildInquiry(config.inquiry);

  // Several clients one after another, each opening and closing around its commands.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int number = -1;
    DEVICE_DESCRIPTOR d{};
    HANDLE h = FindListed(&number, &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(d.usVendorId, 0x2F1B);
    EXPECT_EQ(d.usProductId, 0x0201);
    EXPECT_EQ(d.usLanguageId, 0x0409);
    Outcome tur = Transfer(h, kTestUnitReady, {}, 0);
    EXPECT_TRUE(tur.statusOk);
    EXPECT_EQ(tur.status, 0);
    Outcome inquiry = Transfer(h, kInquiry, {}, 96, 32);
    EXPECT_EQ(inquiry.status, 0);
    EXPECT_EQ(inquiry.dataIn, std::vector<std::uint8_t>(expected.begin(), expected.end()));
    EXPECT_TRUE(CloseHandle(h));
  }

  // The second device answers at its own number; a check condition and its sense cross too.
  Outcome bad = RunAt(1, {0xE7}, {}, 0);
  EXPECT_EQ(bad.status, 2);
  Outcome sense = RunAt(1, kRequestSense, {}, 22);
  ASSERT_EQ(sense.dataIn.size(), 22u);
  EXPECT_EQ(sense.dataIn[2], 5);
  EXPECT_EQ(sense.dataIn[12], 0x20);

  // A child process shares the device with this one.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int ok = 1;
    for (int i = 0; i < 5; ++i) {
      Outcome o = RunAt(0, kInquiry, {}, 96);
      ok &= o.status == 0 && o.dataIn.size() == 96 && o.dataIn[16] == expected[16];
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(RunAt(0, kTestUnitReady, {}, 0).status, 0);

  // SIGTERM ends the program cleanly, even with a client connected, and takes the sockets away.
  HANDLE idle = OpenNumber(1);
  ASSERT_NE(idle, INVALID_HANDLE_VALUE);
  status = Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(::access(platform::usbscan::SocketPath(0).c_str(), F_OK), 0);
  EXPECT_EQ(OpenNumber(0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  Outcome gone = Transfer(idle, kTestUnitReady, {}, 0);
  EXPECT_FALSE(gone.commandOk);
  EXPECT_EQ(gone.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  CloseHandle(idle);
}

TEST_F(DevsimProgram, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--product"},
      {"--product", "0x9999"},
      {"--product", "0x0201:127"},
      {"--product", "0x0201:1", "--product", "0x0202:1"},
      {"--bogus"}};
  for (const auto& args : bad) {
    EXPECT_EQ(Start(args), "");
    const int status = Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  }
}

}  // namespace
