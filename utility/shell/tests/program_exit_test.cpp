// The Mervo program as a person runs it: on an X display of the test's own with a window
// manager that has no system tray (or with none at all), against the simulated MFP served by
// mfp-devsim, driven from the device's panel with mfp-devsim-ctl. The program is ended with
// `Mervo 0` while the feeder question is open (the saved file is judged by qpdf), and after its
// window was closed on a desktop without a tray.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devsim/program_launch.h"
#include "platform/clock.h"
#include "testsupport/fresh_root.h"
#include "testsupport/run_program.h"
#include "x_session.h"

namespace {

using mervo_test::XSession;

// A step of another process on a busy machine.
constexpr std::uint64_t kPatienceMs = 60000;
// What a person waits at most for Mervo to end once told to.
constexpr std::uint64_t kEndMs = 10000;

class ProgramExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = NewScratchFolder("mervo-program-");
    ASSERT_FALSE(scratch_.empty());
    root_ = scratch_ + "/root";
    ASSERT_EQ(::mkdir(root_.c_str(), 0700), 0);
    trace_ = scratch_ + "/mervo.trace";
  }
  void TearDown() override {
    mervo_.Stop();
    devsim_.Stop();
    x_.Stop();
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }

  std::vector<std::string> Environment() const {
    // Mervo unloads the scanner engine as it ends; in a sanitizer build what the engine keeps
    // for its life then shows as leaks of an unknown module. The in-process tests keep the
    // engine loaded and look at leaks; here the program's end is what counts.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"MFP_ROOT=" + root_,
            "DISPLAY=" + x_.Display(),
            "QT_QPA_PLATFORM=xcb",
            "MERVO_TRACE=" + trace_,
            "MFP_LAUNCH_RECORD=" + scratch_ + "/launches",
            std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"};
  }
  ProgramRun Ctl(const std::vector<std::string>& words) {
    std::vector<std::string> args = {MFP_DEVSIM_CTL, "--root", root_, "0"};
    args.insert(args.end(), words.begin(), words.end());
    return RunProgram(args);
  }
  // Starts Mervo with no argument, its output kept beside the trace; `extra` adds to its
  // environment.
  bool StartMervo(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = entry.rfind("MERVO_ANSWER=", 0) == 0;
      for (const std::string& added : Environment())
        replaced =
            replaced || entry.compare(0, added.find('=') + 1, added, 0, added.find('=') + 1) == 0;
      if (!replaced) env.push_back(entry);
    }
    for (const std::string& added : Environment()) env.push_back(added);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = MERVO_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    const std::string log = scratch_ + "/mervo.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const bool started =
        ::posix_spawn(mervo_.Slot(), program.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started;
  }
  // Whether Mervo ended within kEndMs (its wait status in `status`).
  bool WaitForEnd(int* status) {
    return WaitFor(
        [&] {
          const pid_t pid = *mervo_.Slot();
          if (pid > 0 && ::waitpid(pid, status, WNOHANG) == pid) *mervo_.Slot() = -1;
          return *mervo_.Slot() == -1;
        },
        kEndMs);
  }
  // What Mervo wrote on its standard output and error.
  std::string Log() {
    std::ifstream in(scratch_ + "/mervo.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::vector<std::string> Trace() {
    std::ifstream in(trace_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool Traced(const std::string& line) {
    for (const std::string& l : Trace()) {
      if (l == line) return true;
    }
    return false;
  }
  template <typename Condition>
  bool WaitFor(Condition condition, std::uint64_t ms = kPatienceMs) {
    const platform::Deadline deadline = platform::Deadline::After(ms);
    while (!condition()) {
      if (deadline.Passed()) return false;
      Sleep(10);
    }
    return true;
  }
  // The managed windows titled "Mervo" that can be seen.
  std::vector<std::uint32_t> MervoWindows() {
    std::vector<std::uint32_t> shown;
    for (std::uint32_t w : x_.Stacking()) {
      if (x_.Title(w) == "Mervo" && x_.Viewable(w)) shown.push_back(w);
    }
    return shown;
  }

  XSession x_;
  devsim::ProgramGuard devsim_;
  devsim::ProgramGuard mervo_;
  std::string scratch_;
  std::string root_;
  std::string trace_;
};

TEST_F(ProgramExitTest, EndingMervoDuringTheFeederQuestionSavesThePagesAsNo) {
  ASSERT_TRUE(x_.Start()) << x_.Error();
  const devsim::LaunchedProgram served =
      devsim::LaunchProgram(MFP_DEVSIM, root_, {"--product", "0x0201"}, devsim_.Slot());
  ASSERT_TRUE(served.spawned);
  const std::size_t hid = served.readyLine.find(" hid0=");
  ASSERT_NE(hid, std::string::npos) << served.readyLine;
  const std::string ids = served.readyLine.substr(hid + 6, 9);  // vid:pid
  const ProgramRun registered =
      RunProgram({MFP_REG, std::string("DLLPATH=") + MARLO_PATH, "VID=" + ids.substr(0, 4),
                  "PID=" + ids.substr(5, 4), std::string("DSLOC=") + MERVO_DATASOURCE_INI},
                 {.environment = {"MFP_ROOT=" + root_}});
  ASSERT_EQ(registered.status, 0) << registered.err;

  ASSERT_TRUE(StartMervo());
  ASSERT_TRUE(WaitFor([&] { return Traced("connected"); }));
  // openbox has no system tray: the resident window stays on the screen.
  ASSERT_TRUE(WaitFor([&] { return Traced("no system tray: the window stays"); }));
  EXPECT_EQ(MervoWindows().size(), 1u) << "the resident window is not on the screen";

  // The panel's first line with an empty feeder: a page from the flatbed, then the question.
  ASSERT_EQ(Ctl({"sheets", "0"}).status, 0);
  ASSERT_EQ(Ctl({"report", "00", "20"}).status, 0);
  ASSERT_TRUE(WaitFor([&] { return Traced("ask 61058"); }));
  // The question is on the screen with the focus.
  ASSERT_TRUE(WaitFor([&] {
    const std::uint32_t active = x_.ActiveWindow();
    return active && x_.TransientFor(active) && x_.Viewable(active);
  })) << "the question did not get the focus";

  // The README's end command.
  const ProgramRun end = RunProgram({MERVO_PROGRAM, "0"}, {.environment = {"MFP_ROOT=" + root_}});
  EXPECT_EQ(end.status, 0);
  int status = -1;
  const std::uint64_t told = GetTickCount64();
  EXPECT_TRUE(WaitForEnd(&status)) << "Mervo still runs " << kEndMs << " ms after `Mervo 0`";
  ASSERT_EQ(*mervo_.Slot(), -1) << Log();
  RecordProperty("end_ms", static_cast<int>(GetTickCount64() - told));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();

  // Answered as No: the page scanned so far is saved, and the program ended.
  const std::vector<std::string> trace = Trace();
  for (const char* line : {"exit after the job", "answer 61058 no", "job end: 1 pages",
                           "no hand-off: ending", "exit"}) {
    EXPECT_NE(std::find(trace.begin(), trace.end(), line), trace.end()) << line;
  }
  // Ending, it started no program (the folder's file manager) on the way out.
  std::ifstream launches(scratch_ + "/launches");
  std::string launched((std::istreambuf_iterator<char>(launches)), {});
  EXPECT_EQ(launched, "");
  std::vector<std::string> saved;
  for (const auto& f : std::filesystem::recursive_directory_iterator(root_ + "/c")) {
    const std::string name = f.path().filename().string();
    if (name.find(".pdf") != std::string::npos) saved.push_back(f.path().string());
  }
  ASSERT_EQ(saved.size(), 1u) << "one finished PDF and no partial one";
  ASSERT_EQ(std::filesystem::path(saved[0]).extension(), ".pdf") << saved[0];
  const ProgramRun check = RunProgram({"qpdf", "--check", saved[0]}, {.errorToOut = true});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(RunProgram({"qpdf", "--show-npages", saved[0]}).out, "1\n");
}

// Without a tray the closed window stands for it: `Mervo 0` ends Mervo, a second start shows
// the window again (a closed one and one the person iconified). With a window manager that has
// no tray, and with no window manager at all (the window then stays where it is).
TEST_F(ProgramExitTest, WithoutATrayTheClosedWindowStandsForIt) {
  for (const bool manager : {true, false}) {
    SCOPED_TRACE(manager ? "openbox" : "no window manager");
    mervo_.Stop();
    x_.Stop();
    std::filesystem::remove(trace_);
    ASSERT_TRUE(x_.Start(manager)) << x_.Error();
    ASSERT_TRUE(StartMervo());
    ASSERT_TRUE(WaitFor([&] { return Traced("no system tray: the window stays"); })) << Log();
    // The resident window (Qt's hidden leader window bears the title too).
    std::vector<std::uint32_t> windows = x_.Titled("Mervo");
    std::erase_if(windows, [&](std::uint32_t w) { return !x_.Viewable(w); });
    ASSERT_EQ(windows.size(), 1u);
    const std::uint32_t window = windows[0];
    const auto second = [&](const std::vector<std::string>& args) {
      std::vector<std::string> command = {MERVO_PROGRAM};
      command.insert(command.end(), args.begin(), args.end());
      return RunProgram(command, {.environment = {"MFP_ROOT=" + root_}}).status;
    };
    if (manager) {
      // Closed, then shown again by a second start.
      x_.Close(window);
      ASSERT_TRUE(WaitFor([&] { return !x_.Viewable(window); })) << "the closed window stays";
      EXPECT_EQ(second({}), 0);
      EXPECT_TRUE(WaitFor([&] { return x_.Viewable(window); })) << "not shown again";
      // Iconified by the person: a second start shows it too, and even `Mervo 0` only shows it.
      // The shown window's own activation may come after a first request and undo it (the
      // window manager restores an iconified window it is asked to activate): the request is
      // made again, as a person presses minimise again, until the window is iconified.
      platform::Deadline again = platform::Deadline::After(0);
      ASSERT_TRUE(WaitFor([&] {
        if (!x_.Viewable(window)) return true;
        if (again.Passed()) {
          x_.Iconify(window);
          again = platform::Deadline::After(500);
        }
        return false;
      })) << "not iconified";
      EXPECT_EQ(second({}), 0);
      EXPECT_TRUE(WaitFor([&] { return x_.Viewable(window); })) << "iconified, not shown again";
    }
    x_.Close(window);
    ASSERT_TRUE(WaitFor([&] { return Traced("closed: minimised, standing for the tray"); }));
    EXPECT_EQ(second({"0"}), 0);
    int status = -1;
    EXPECT_TRUE(WaitForEnd(&status)) << "Mervo still runs " << kEndMs << " ms after `Mervo 0`";
    ASSERT_EQ(*mervo_.Slot(), -1) << Log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
    EXPECT_TRUE(Traced("exit"));
  }
}

// A Mervo whose root was refused publishes no window that `Mervo 0` or a second start could
// find: without a tray, closing its window is what ends it.
TEST_F(ProgramExitTest, WithoutATrayAndWithARefusedRootClosingEndsMervo) {
  ASSERT_EQ(::chmod(root_.c_str(), 0777), 0);  // other users may write it: refused
  ASSERT_TRUE(x_.Start(false)) << x_.Error();
  ASSERT_TRUE(StartMervo({"MERVO_ANSWER=yes"}));  // the refusal's box taken as read
  ASSERT_TRUE(WaitFor([&] { return Traced("no system tray: the window stays"); })) << Log();
  std::vector<std::uint32_t> windows = x_.Titled("Mervo");
  std::erase_if(windows, [&](std::uint32_t w) { return !x_.Viewable(w); });
  ASSERT_EQ(windows.size(), 1u);
  x_.Close(windows[0]);
  int status = -1;
  EXPECT_TRUE(WaitForEnd(&status))
      << "Mervo still runs " << kEndMs
      << " ms after its window was closed: " << testing::PrintToString(Trace());
  ASSERT_EQ(*mervo_.Slot(), -1) << Log();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
  EXPECT_TRUE(Traced("exit"));
}

}  // namespace
