// The status monitor program in its monitor mode, as the language monitor and the main job
// start it: one instance, a dialog for a report with its PNG, Continue pressed for the user,
// and uninstall ending the running instance.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "statusmon/monitor.h"
#include "test_root.h"
#include "win/winuser.h"

extern char** environ;

namespace {

pid_t Start(const std::vector<std::string>& args) {
  std::vector<std::string> all = {RQ77MXSM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, RQ77MXSM, nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The exit status of a child, waited for on the platform clock (-1: still running).
int Wait(pid_t pid, DWORD ms) {
  platform::Deadline deadline = platform::Deadline::After(ms);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    if (deadline.Passed()) return -1;
    Sleep(20);
  }
}

template <typename F>
bool Until(F done, DWORD ms) {
  platform::Deadline deadline = platform::Deadline::After(ms);
  while (!done()) {
    if (deadline.Passed()) return false;
    Sleep(20);
  }
  return true;
}

class Program : public FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    platform::SetClockScale(20);  // the program's ticks, and this test's waits
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    shots_ = root_ + "/shots";
    std::filesystem::create_directories(shots_);
  }
  void TearDown() override {
    if (first_ > 0 && Wait(first_, 0) == -1) {
      kill(first_, SIGKILL);
      waitpid(first_, nullptr, 0);
    }
    FreshRoot::TearDown();
  }
  std::string shots_;
  pid_t first_ = -1;
};

TEST_F(Program, MonitorModeShowsReportsPressesContinueAndEndsOnUninstall) {
  first_ = Start({"LMCALL", "--snapshot-dir", shots_, "--press-continue-after", "500"});
  ASSERT_GT(first_, 0);
  ASSERT_TRUE(Until([] { return FindWindowA(sm::kWindowClass, nullptr) != nullptr; }, 60000));
  // A second start finds the first and ends at once.
  const pid_t second = Start({});
  ASSERT_GT(second, 0);
  EXPECT_EQ(Wait(second, 60000), 0);
  EXPECT_EQ(Wait(first_, 0), -1);

  // A paper mismatch reported as the language monitor reports it.
  char ini[MAX_PATH];
  ASSERT_TRUE(kzGetPathName(ini, sizeof ini, KZ_FILE_SHARED_INI));
  WritePrivateProfileStringA("Printer Information", "ContinuePrint", "0", ini);
  WritePrivateProfileStringA("Printer Information", "Message", "1027", ini);
  WritePrivateProfileStringA("Printer Information", "LastMsg", "5", ini);
  WritePrivateProfileStringA("Printer Information", "Status", "35", ini);
  const std::string png = shots_ + "/statusmon-dialog102-35.png";
  EXPECT_TRUE(Until([&] { return std::filesystem::exists(png); }, 60000));
  EXPECT_TRUE(Until(
      [&] { return GetPrivateProfileIntA("Printer Information", "ContinuePrint", 0, ini) == 1; },
      60000));
  std::ifstream in(png, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  // Uninstall ends the running instance, which leaves with the quit message's code.
  const pid_t uninstall = Start({"uninstall"});
  ASSERT_GT(uninstall, 0);
  EXPECT_EQ(Wait(uninstall, 60000), 1);
  EXPECT_EQ(Wait(first_, 60000), 0);
  first_ = -1;
  EXPECT_FALSE(FindWindowA(sm::kWindowClass, nullptr));
}

}  // namespace
