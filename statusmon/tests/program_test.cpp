// The status monitor program in its monitor mode, as the language monitor and the main job
// start it: one instance per root, a dialog for a report with its PNG, Continue pressed for the
// user, and uninstall ending the running instance.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/language_monitor.h"
#include "statusmon/monitor.h"
#include "test_root.h"
#include "testsupport/refused_roots.h"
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

// Whether the child is still running (its exit status is collected once it has ended).
bool Running(pid_t pid, int* code = nullptr) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return true;
  if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  return false;
}

// The exit status of a child that ends by itself.
int Exited(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -3;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// Waits until `done` holds, for as long as the program runs: no time budget, which a slow
// machine could overrun (the test's own time-out is the backstop).
template <typename F>
bool WhileRunning(pid_t pid, F done) {
  while (!done()) {
    if (!Running(pid)) return done();
    Sleep(20);
  }
  return true;
}

class Program : public DriverRoot {
 protected:
  void SetUp() override {
    DriverRoot::SetUp();
    platform::SetClockScale(20);  // the program's ticks, and this test's waits
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    shots_ = root_ + "/shots";
    std::filesystem::create_directories(shots_);
  }
  void TearDown() override {
    if (first_ > 0 && Running(first_)) {
      kill(first_, SIGKILL);
      waitpid(first_, nullptr, 0);
    }
    DriverRoot::TearDown();
  }
  std::string shots_;
  pid_t first_ = -1;
};

TEST_F(Program, MonitorModeShowsReportsPressesContinueAndEndsOnUninstall) {
  first_ = Start({"LMCALL", "--snapshot-dir", shots_, "--press-continue-after", "500"});
  ASSERT_GT(first_, 0);
  ASSERT_TRUE(
      WhileRunning(first_, [] { return FindWindowA(sm::kWindowClass, nullptr) != nullptr; }));
  // A second start finds the first and ends at once.
  const pid_t second = Start({});
  ASSERT_GT(second, 0);
  EXPECT_EQ(Exited(second), 0);
  EXPECT_TRUE(Running(first_));

  // A paper mismatch, reported by the language monitor's own writer of the record.
  char ini[MAX_PATH];
  ASSERT_TRUE(kzGetPathName(ini, sizeof ini, KZ_FILE_SHARED_INI));
  WritePrivateProfileStringA("Printer Information", "ContinuePrint", "0", ini);
  lm::ResetForTest();
  lm::LM_Initialize();
  lm::LM_ReportStatus(35, 0);
  const std::string png = shots_ + "/statusmon-dialog102-35.png";
  EXPECT_TRUE(WhileRunning(first_, [&] { return std::filesystem::exists(png); }));
  EXPECT_TRUE(WhileRunning(first_, [&] {
    return GetPrivateProfileIntA("Printer Information", "ContinuePrint", 0, ini) == 1;
  }));
  lm::ResetForTest();
  std::ifstream in(png, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  // Uninstall ends the running instance, which leaves with the quit message's code.
  const pid_t uninstall = Start({"uninstall"});
  ASSERT_GT(uninstall, 0);
  EXPECT_EQ(Exited(uninstall), 1);
  EXPECT_EQ(Exited(first_), 0);
  first_ = -1;
  EXPECT_FALSE(FindWindowA(sm::kWindowClass, nullptr));
}

// Two starts at once, before either has a window: one of them ends at once with 0, the other
// is the root's status monitor until uninstall ends it.
TEST_F(Program, TwoStartsAtOnceLeaveOneMonitor) {
  const pid_t pids[2] = {Start({"LMCALL"}), Start({"LMCALL"})};
  ASSERT_GT(pids[0], 0);
  ASSERT_GT(pids[1], 0);
  int ended = -1, code = -1;
  while (ended < 0) {
    for (int i = 0; i < 2 && ended < 0; ++i)
      if (!Running(pids[i], &code)) ended = i;
    Sleep(20);
  }
  EXPECT_EQ(code, 0);
  first_ = pids[1 - ended];
  ASSERT_TRUE(
      WhileRunning(first_, [] { return FindWindowA(sm::kWindowClass, nullptr) != nullptr; }));
  const pid_t uninstall = Start({"uninstall"});
  ASSERT_GT(uninstall, 0);
  EXPECT_EQ(Exited(uninstall), 1);
  EXPECT_EQ(Exited(first_), 0);
  first_ = -1;
}

// A root the programs refuse, or a disk with no room for the monitor's mutex: the monitor ends
// at once and says why in one line that names the folder, as every program of the suite does.
TEST_F(Program, RefusedRootIsToldInOneLineNamingTheFolder) {
  platform::SetClockScale(1);  // the programs' own pace: nothing here waits
  for (const RefusedRoot& c : RefusedRoots(scratch_, nullptr)) {
    SCOPED_TRACE(c.what);
    const ChildEnd end = RunOnRefusedRoot(c, {RQ77MXSM, "LMCALL"}, {});
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.err, c.line);
  }
}

}  // namespace
