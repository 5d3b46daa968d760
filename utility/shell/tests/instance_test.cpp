// Two processes of Mervo: a second start shows or ends the first; two at once leave one; a
// stopped writer of the settings file holds a start up only for the lock's time limit; a copy
// or a start that does not answer holds each start for that start's own time to be answered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/fresh_root.h"
#include "testsupport/refused_roots.h"
#include "testsupport/run_program.h"
#include "testsupport/window_peer.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "platform/spawn.h"
#include "win/base.h"
#include "win/winuser.h"

extern char** environ;

namespace {

// How long a wait for another process's step may take on a busy machine before it fails.
constexpr std::uint64_t kPatienceMs = 60000;

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = NewScratchFolder("instance-");
    ASSERT_FALSE(scratch_.empty());
    platform::SetRoot(scratch_ + "/root");
  }
  void TearDown() override {
    platform::SetClockScale(1);
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }
  // `trace`: the file that the copy's trace goes to (none when empty); `more`: variables added
  // to its environment, or put in place of ours (a name without "=" takes ours away); `wrapper`: a
  // program and its arguments that Mervo is started through (`prlimit --fsize=1000 --`); `err`: the
  // file its standard error goes to (none when empty).
  pid_t Spawn(const std::vector<std::string>& args, const std::string& trace = {},
              const std::vector<std::string>& more = {},
              const std::vector<std::string>& wrapper = {}, const std::string& err = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "MFP_ROOT=", 9) != 0 && std::strncmp(*e, "MERVO_TRACE=", 12) != 0)
        env.emplace_back(*e);
    }
    env.push_back("MFP_ROOT=" + scratch_ + "/root");
    if (!trace.empty()) env.push_back("MERVO_TRACE=" + trace);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    for (const std::string& variable : more) {
      const std::size_t equals = variable.find('=');
      const std::string name = variable.substr(0, equals) + "=";
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      if (equals != std::string::npos) env.push_back(variable);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = wrapper;
    all.push_back(MERVO_PROGRAM);
    all.insert(all.end(), args.begin(), args.end());
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.empty() ? "/dev/null" : err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(platform::SpawnProgram(all, &pid, {.actions = &actions, .environment = envp.data()}),
              0);
    posix_spawn_file_actions_destroy(&actions);
    pids_.push_back(pid);
    return pid;
  }
  // Waits for a process to end (it ends by itself in every case here); one that has not ended
  // after a generous time fails the wait (TearDown kills it).
  int WaitEnd(pid_t pid) {
    int status = -1;
    const platform::Deadline deadline = platform::Deadline::After(kPatienceMs);
    while (!deadline.Passed()) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
        return status;
      }
      Sleep(5);
    }
    ADD_FAILURE() << "process " << pid << " did not end";
    return -1;
  }
  bool Ended(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
    return true;
  }
  // The first copy's window, once it is there.
  HWND WaitWindow() {
    const platform::Deadline deadline = platform::Deadline::After(kPatienceMs);
    while (!deadline.Passed()) {
      if (HWND w = FindWindowA("TLogoForm", "Mervo")) return w;
      Sleep(5);
    }
    return nullptr;
  }
  // Waits until the trace file holds `line` (with `prefix`, a line that starts with it); the
  // line found.
  std::string WaitTrace(const std::string& file, const std::string& line, bool prefix = false) {
    const platform::Deadline deadline = platform::Deadline::After(kPatienceMs);
    while (!deadline.Passed()) {
      std::ifstream in(file);
      for (std::string l; std::getline(in, l);) {
        if (prefix ? l.rfind(line, 0) == 0 : l == line) return l;
      }
      Sleep(5);
    }
    return {};
  }
  // What one start said, and when it ended.
  struct Start {
    int status = -1;
    std::string said;        // its standard error
    std::uint64_t tookMs{};  // from its spawn to its end, on the platform clock
  };
  // `count` starts at once, `Mervo` and `Mervo 0` by turns, each until it ends by itself.
  std::vector<Start> StartAtOnce(int count, const std::vector<std::string>& more) {
    std::vector<Start> starts(count);
    std::vector<pid_t> pids;
    std::vector<std::uint64_t> spawned;
    for (int i = 0; i < count; ++i) {
      spawned.push_back(platform::NowMs());
      pids.push_back(Spawn(i % 2 ? std::vector<std::string>{"0"} : std::vector<std::string>{}, {},
                           more, {}, scratch_ + "/start-" + std::to_string(i) + ".err"));
    }
    int left = count;
    const platform::Deadline deadline = platform::Deadline::After(kPatienceMs);
    while (left > 0 && !deadline.Passed()) {
      for (int i = 0; i < count; ++i) {
        if (starts[i].status >= 0 || !Ended(pids[i], &starts[i].status)) continue;
        starts[i].tookMs = platform::NowMs() - spawned[i];
        --left;
      }
      Sleep(1);
    }
    EXPECT_EQ(left, 0) << "starts that did not end";
    for (int i = 0; i < count; ++i) {
      std::ifstream in(scratch_ + "/start-" + std::to_string(i) + ".err");
      starts[i].said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return starts;
  }
  bool Ended(pid_t pid, int* status) {
    if (::waitpid(pid, status, WNOHANG) != pid) return false;
    pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
    return true;
  }
  std::string scratch_;
  std::vector<pid_t> pids_;
};

TEST_F(InstanceTest, SecondStartShowsOrEndsTheFirst) {
  const std::string trace = scratch_ + "/first.trace";
  const pid_t first = Spawn({}, trace);
  HWND window = WaitWindow();
  ASSERT_NE(window, nullptr);
  // A second after its first show the first copy hides to the tray; the offscreen desktop has
  // none, so the window stays shown. That step would clear a minimised state: the steps below
  // start after it.
  ASSERT_FALSE(WaitTrace(trace, "no system tray: the window stays").empty());
  EXPECT_FALSE(IsIconic(window));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"0 "}, {"00"}, {"0", "0"}}) {
    EXPECT_EQ(WaitEnd(Spawn(args)), 0);  // the second start ends at once
    EXPECT_FALSE(Ended(first)) << (args.empty() ? "none" : args[0]);
  }
  // Minimised: even "0" only shows it.
  ASSERT_TRUE(ShowWindow(window, SW_MINIMIZE) || true);
  const platform::Deadline minimised = platform::Deadline::After(kPatienceMs);
  while (!IsIconic(window) && !minimised.Passed()) Sleep(5);
  ASSERT_TRUE(IsIconic(window));
  EXPECT_EQ(WaitEnd(Spawn({"0"})), 0);
  EXPECT_FALSE(Ended(first));
  // Not minimised: "0" ends the first copy.
  ShowWindow(window, SW_RESTORE);
  const platform::Deadline restored = platform::Deadline::After(kPatienceMs);
  while (IsIconic(window) && !restored.Passed()) Sleep(5);
  ASSERT_FALSE(IsIconic(window));
  EXPECT_EQ(WaitEnd(Spawn({"0"})), 0);
  EXPECT_EQ(WaitEnd(first), 0);
  EXPECT_EQ(FindWindowA("TLogoForm", "Mervo"), nullptr);
}

TEST_F(InstanceTest, TwoStartsAtOnceLeaveOne) {
  const pid_t a = Spawn({});
  const pid_t b = Spawn({});
  ASSERT_NE(WaitWindow(), nullptr);
  // One of the two ends by itself, having found the other's window.
  pid_t ended = -1;
  const platform::Deadline deadline = platform::Deadline::After(kPatienceMs);
  while (ended < 0 && !deadline.Passed()) {
    if (Ended(a))
      ended = a;
    else if (Ended(b))
      ended = b;
    else
      Sleep(5);
  }
  ASSERT_NE(ended, -1);
  const pid_t survivor = ended == a ? b : a;
  EXPECT_FALSE(Ended(survivor));
  HWND window = FindWindowA("TLogoForm", "Mervo");
  ASSERT_NE(window, nullptr);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  EXPECT_EQ(owner, static_cast<DWORD>(survivor));
  EXPECT_TRUE(PostMessageA(window, 0x0BD0, 0, 0));
  EXPECT_EQ(WaitEnd(survivor), 0);
}

// Everything under `folder`, each entry as its path below it.
std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> entries;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
    entries.push_back(entry.path().lexically_relative(folder));
  std::sort(entries.begin(), entries.end());
  return entries;
}

// What a start may leave behind under `folder`: every entry but the folders, which the
// platform makes as it goes.
std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> files;
  for (const std::string& entry : Tree(folder))
    if (!std::filesystem::is_directory(folder + "/" + entry)) files.push_back(entry);
  return files;
}

// `Mervo 0` while the running copy is killed in the middle of the exchange: at the look for it,
// at the question whether it is minimised, or at the request to end. The copy is a process that
// publishes Mervo's window and kills itself once it has read that request, before it answers.
// `Mervo 0` says so in one line and ends with the status 1, without a signal and without
// starting a copy of its own (there is no display: that would fail); it leaves nothing behind,
// neither the killed copy's socket nor its own start lock.
TEST_F(InstanceTest, EndCommandWhoseCopyIsKilledMidExchangeSaysSoAndLeavesNothing) {
  const std::string root = scratch_ + "/root";
  for (const int killAt : {1, 2, 3}) {
    SCOPED_TRACE("killed at request " + std::to_string(killAt));
    WindowPeer copy(MFP_WINDOW_PEER, root,
                    {.killAt = killAt, .className = "TLogoForm", .caption = "Mervo"});
    const std::vector<std::string> before = Tree(root);

    const ProgramRun run =
        RunProgram({MERVO_PROGRAM, "0"},
                   {.environment = {"MFP_ROOT=" + root, "QT_QPA_PLATFORM=xcb", "DISPLAY="}});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("Mervo: the running Mervo ended before it answered; it was not told "
                           "to end\n"),
              std::string::npos)
        << run.err;
    const int status = copy.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    std::vector<std::string> expected;
    for (const std::string& entry : before)
      if (entry.rfind("run/windows/", 0) != 0) expected.push_back(entry);
    EXPECT_EQ(Tree(root), expected);
    EXPECT_NE(before, expected) << "the copy published no socket";
  }
}

// A running copy that is there but does not answer (its process stopped before it is asked, or
// at one of its requests: the look for it, the question whether it is minimised, the request to
// end or to show) is not taken for none: `Mervo 0` and a plain `Mervo` say so in one line and
// end with the status 1, start no copy of their own (there is no display: one would fail) and
// leave nothing behind; the copy keeps its socket. Their clock runs 100 times fast: the copy's
// 2 s to answer pass in 20 ms. Twelve starts in a row at a copy stopped from outside end alike,
// although its queue of connections fills with those it never takes.
TEST_F(InstanceTest, StartsWhoseCopyDoesNotAnswerSaySoAndStartNone) {
  const std::string root = scratch_ + "/root";
  const std::string err = scratch_ + "/start.err";
  const auto start = [&](const std::vector<std::string>& args,
                         const std::vector<std::string>& before) {
    const bool end = args == std::vector<std::string>{"0"};
    SCOPED_TRACE(end ? "Mervo 0" : "Mervo");
    const int status = WaitEnd(
        Spawn(args, {}, {"MFP_CLOCK_SCALE=100", "QT_QPA_PLATFORM=xcb", "DISPLAY="}, {}, err));
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << " " << said;
    EXPECT_EQ(said, std::string("Mervo: the running Mervo does not answer; it was not ") +
                        (end ? "told to end" : "shown") + "\n");
    EXPECT_EQ(Tree(root), before);
  };
  {
    SCOPED_TRACE("stopped before it is asked");
    WindowPeer copy(MFP_WINDOW_PEER, root, {.className = "TLogoForm", .caption = "Mervo"});
    copy.Stop();
    const std::vector<std::string> before = Tree(root);
    ASSERT_EQ(std::count_if(before.begin(), before.end(),
                            [](const std::string& e) { return e.rfind("run/windows/", 0) == 0; }),
              1);
    for (int i = 0; i < 6; ++i) {
      start({"0"}, before);
      start({}, before);
    }
    copy.Kill();
    std::filesystem::remove_all(root + "/run/windows");
  }
  for (const int stopAt : {1, 2, 3}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"0"}, {}}) {
      SCOPED_TRACE("stopped at request " + std::to_string(stopAt));
      WindowPeer copy(MFP_WINDOW_PEER, root,
                      {.className = "TLogoForm", .caption = "Mervo", .stopAt = stopAt});
      start(args, Tree(root));
      copy.Kill();
      std::filesystem::remove_all(root + "/run/windows");  // its socket
    }
  }
}

// A dozen starts at once (a person clicking the icon of a hung Mervo again and again) each end
// within their own time to be answered, not one after another: at a copy stopped from outside,
// and at a start stopped while it holds the start lock (the lock is held here). Each says that
// the running Mervo does not answer, ends with the status 1 and leaves nothing behind. The time
// a start takes to load and run is the longest that a dozen starts at once at a copy that
// answers take, here and in the same moment. Beyond that a start at once takes one time to be
// answered, where starts queued one behind another take the sum of their waits: the last of
// them a dozen times. The bound lies halfway, at six: a loaded machine (a dozen copies of this
// test at once on two cores, a sanitizer build) was seen to move a sound start by two, while one
// queued start in two passes it. The clocks run 4 times fast.
TEST_F(InstanceTest, StartsAtOnceAtACopyThatDoesNotAnswerEachEndInTheirOwnTime) {
  constexpr std::uint64_t kAnswerMs = 2000;  // a start's time to be answered, the lock's included
  constexpr int kStarts = 12;
  const std::string root = scratch_ + "/root";
  platform::SetClockScale(4);
  const std::vector<std::string> more = {"QT_QPA_PLATFORM=xcb", "DISPLAY"};
  std::uint64_t loadMs = 0;
  {
    WindowPeer copy(MFP_WINDOW_PEER, root,
                    {.minimised = true, .className = "TLogoForm", .caption = "Mervo"});
    for (const Start& s : StartAtOnce(kStarts, more)) {
      EXPECT_EQ(s.status, 0) << s.said;
      loadMs = std::max(loadMs, s.tookMs);
    }
    copy.Kill();
    std::filesystem::remove_all(root + "/run/windows");
  }
  const auto doNotAnswer = [&](const char* what) {
    SCOPED_TRACE(what);
    const std::vector<std::string> before = Files(root);
    int i = 0;
    for (const Start& s : StartAtOnce(kStarts, more)) {
      SCOPED_TRACE("start " + std::to_string(i));
      EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 1) << s.status;
      EXPECT_EQ(s.said, std::string("Mervo: the running Mervo does not answer; it was not ") +
                            (i++ % 2 ? "told to end" : "shown") + "\n");
      EXPECT_LE(s.tookMs, loadMs + kStarts / 2 * kAnswerMs) << "loading takes " << loadMs;
    }
    EXPECT_EQ(Files(root), before);
  };
  {
    WindowPeer copy(MFP_WINDOW_PEER, root, {.className = "TLogoForm", .caption = "Mervo"});
    copy.Stop();
    doNotAnswer("a copy stopped");
    copy.Kill();
    std::filesystem::remove_all(root + "/run/windows");
  }
  {
    const std::string lockPath = platform::RuntimePath("mervo.lock");
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    doNotAnswer("a start stopped with the lock");
    ::close(lock);
    ::unlink(lockPath.c_str());
  }
}

// A start with no display for the platform Qt would use says so in one line of its own, before
// Qt's platform plugin says more, ends with the status 1 and leaves nothing behind (no copy, no
// start lock). A display that is set but cannot be reached is told alike; the line names the
// variable that is not set or does not answer. A platform that cannot be started for another
// reason (a plugin that is not there, one that finds no device or no screen) is told by Qt's own
// lines first, then by one line of Mervo's that blames no display; no start ends with a signal
// (linuxfb without a screen would abort at the first window). A list of platforms that holds one
// needing no display (xcb, then offscreen) starts Mervo as ever.
TEST_F(InstanceTest, AStartWithNoDisplaySaysSoInOneLine) {
  const std::string root = scratch_ + "/root";
  const std::string err = scratch_ + "/start.err";
  const std::vector<std::string> none = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                         "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR=" + scratch_};
  const std::string noFrameBuffer = "linuxfb:fb=" + scratch_ + "/no-fb";
  const struct {
    std::vector<std::string> set;
    std::string said;  // Mervo's line, the last, after "no window can be opened: "
    std::vector<std::string> qtSays =
        {};  // what Qt's lines before it hold; none: Mervo's line alone
    std::vector<std::string> args = {};
  } cases[] = {
      {{"QT_QPA_PLATFORM"}, "no display is set (DISPLAY)"},
      {{"QT_QPA_PLATFORM=xcb"}, "no display is set (DISPLAY)"},
      {{"QT_QPA_PLATFORM=wayland"}, "no display is set (WAYLAND_DISPLAY)"},
      {{"QT_QPA_PLATFORM", "XDG_SESSION_TYPE=wayland"},
       "no display is set (WAYLAND_DISPLAY, DISPLAY)"},
      {{"QT_QPA_PLATFORM=xcb", "DISPLAY=:59999"},
       "the display \":59999\" cannot be reached (DISPLAY)"},
      // No compositor at the socket named (in XDG_RUNTIME_DIR): DISPLAY is not the one to blame.
      {{"QT_QPA_PLATFORM=wayland", "DISPLAY=:59999", "WAYLAND_DISPLAY=wayland-9"},
       "the display \"wayland-9\" cannot be reached (WAYLAND_DISPLAY)"},
      {{"QT_QPA_PLATFORM=nosuchplugin"},
       "Qt's platform \"nosuchplugin\" (QT_QPA_PLATFORM) cannot be started; Qt says why above",
       {"Could not find the Qt platform plugin \"nosuchplugin\"",
        "Available platform plugins are: "}},
      // A display that does not answer is not blamed for a platform that needs none.
      {{"QT_QPA_PLATFORM=xcb", "DISPLAY=:59999"},
       "Qt's platform \"nosuchplugin\" (-platform) cannot be started; Qt says why above",
       {"Could not find the Qt platform plugin \"nosuchplugin\"",
        "Available platform plugins are: "},
       {"-platform", "nosuchplugin"}},
      {{"QT_QPA_PLATFORM=" + noFrameBuffer},
       "Qt's platform \"" + noFrameBuffer + "\" (QT_QPA_PLATFORM) finds no screen",
       {"Failed to open framebuffer " + scratch_ + "/no-fb"}},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& plain : {std::vector<std::string>{}, {"0"}}) {
      std::vector<std::string> args = plain;
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::string named;
      for (const std::string& a : args) named += " " + a;
      SCOPED_TRACE(c.set.back() + named);
      std::vector<std::string> more = none;
      more.insert(more.end(), c.set.begin(), c.set.end());
      const std::vector<std::string> before = Files(root);
      const int status = WaitEnd(Spawn(args, {}, more, {}, err));
      std::ifstream in(err);
      const std::string said((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << " " << said;
      const std::string line = "Mervo: no window can be opened: " + c.said + "\n";
      if (c.qtSays.empty()) {
        EXPECT_EQ(said, line);
      } else {
        ASSERT_TRUE(said.ends_with(line)) << said;
        const std::string qt = said.substr(0, said.size() - line.size());
        for (const std::string& text : c.qtSays)
          EXPECT_NE(qt.find(text), std::string::npos) << text << " not in:\n" << said;
        EXPECT_EQ(qt.find("Mervo:"), std::string::npos) << said;
      }
      EXPECT_EQ(Files(root), before);
    }
  }
  // eglfs without a device to draw on, where nothing here could be taken over by it.
  if (!std::filesystem::exists("/dev/dri") && !std::filesystem::exists("/dev/fb0")) {
    std::vector<std::string> more = none;
    more.push_back("QT_QPA_PLATFORM=eglfs");
    const std::vector<std::string> before = Files(root);
    const int status = WaitEnd(Spawn({}, {}, more, {}, err));
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << " " << said;
    EXPECT_TRUE(said.ends_with("Mervo: no window can be opened: Qt's platform \"eglfs\" "
                               "(QT_QPA_PLATFORM) cannot be started; Qt says why above\n") ||
                said.ends_with("Mervo: no window can be opened: Qt's platform \"eglfs\" "
                               "(QT_QPA_PLATFORM) finds no screen\n"))
        << said;
    EXPECT_EQ(Files(root), before);
  }
  std::vector<std::string> more = none;
  more.push_back("QT_QPA_PLATFORM=xcb;offscreen");
  const pid_t started = Spawn({}, {}, more);
  ASSERT_NE(WaitWindow(), nullptr);
  EXPECT_EQ(WaitEnd(Spawn({"0"})), 0);
  EXPECT_EQ(WaitEnd(started), 0);
}

// A writer of the settings file stopped while it holds the file's lock: a start, and `Mervo 0`
// (which starts one when none runs), go on after the lock's time limit with a box that says so
// and names the settings file; `Mervo 0` then ends the running copy as ever.
TEST_F(InstanceTest, AStoppedSettingsWriterHoldsAStartOnlyForItsTimeLimit) {
  const std::string ini = scratch_ + "/root/mervo/Mervo.INI";
  std::filesystem::create_directories(scratch_ + "/root/mervo");
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    platform::RewriteProfile(ini, false, [](const std::string&) {
      ::raise(SIGSTOP);
      return true;
    });
    ::_exit(0);
  }
  pids_.push_back(holder);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(status));
  // Mervo's clock runs 50 times fast: its 5 s wait for the lock passes in 100 ms. Boxes are
  // taken as read at once and traced.
  const std::vector<std::string> fast = {"MFP_CLOCK_SCALE=50", "MERVO_ANSWER=1"};
  const auto box = [&](const std::string& trace) {
    const std::string line = WaitTrace(trace, "box ", true);
    EXPECT_NE(line.find(ini), std::string::npos) << line;
    EXPECT_NE(line.find("does not finish"), std::string::npos) << line;
    return !line.empty();
  };
  const std::string first = scratch_ + "/first.trace";
  const pid_t started = Spawn({}, first, fast);
  ASSERT_TRUE(box(first));
  ASSERT_NE(WaitWindow(), nullptr);
  EXPECT_EQ(WaitEnd(Spawn({"0"}, {}, fast)), 0);
  EXPECT_EQ(WaitEnd(started), 0);
  // `Mervo 0` with no copy running starts one, which says the same.
  const std::string second = scratch_ + "/second.trace";
  const pid_t zero = Spawn({"0"}, second, fast);
  ASSERT_TRUE(box(second));
  HWND window = WaitWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(PostMessageA(window, 0x0BD0, 0, 0));
  EXPECT_EQ(WaitEnd(zero), 0);
}

// Under a file-size limit smaller than the settings file (`prlimit --fsize=1000 Mervo`) the
// rewrite of the file at the start fails with its reason instead of ending Mervo with SIGXFSZ:
// Mervo runs on, shows the size-limit box naming the settings file, and the file stays whole
// with no temporary beside it.
TEST_F(InstanceTest, ASettingsFileLargerThanTheFileSizeLimitIsToldAndMervoRunsOn) {
  const std::string prlimit = platform::shell::FindProgram("prlimit");
  if (prlimit.empty()) GTEST_SKIP() << "no prlimit on PATH to start Mervo under a file-size limit";
  const std::string folder = scratch_ + "/root/mervo";
  const std::string ini = folder + "/Mervo.INI";
  std::filesystem::create_directories(folder);
  {
    std::ofstream out(ini);
    out << "[Padding]\n";
    for (int i = 0; i < 40; ++i) out << "Line" << i << "=a line that only makes the file larger\n";
  }
  const auto before = std::filesystem::file_size(ini);
  ASSERT_GT(before, 1000u);
  const std::string trace = scratch_ + "/limited.trace";
  const pid_t mervo = Spawn({}, trace, {"MERVO_ANSWER=1"}, {prlimit, "--fsize=1000", "--"});
  // The box, unless Mervo ends first.
  std::string box;
  int status = 0;
  const platform::Deadline deadline = platform::Deadline::After(kPatienceMs);
  while (box.empty() && !deadline.Passed()) {
    std::ifstream in(trace);
    for (std::string l; box.empty() && std::getline(in, l);)
      if (l.rfind("box ", 0) == 0) box = l;
    if (::waitpid(mervo, &status, WNOHANG) == mervo) {
      pids_.erase(std::remove(pids_.begin(), pids_.end(), mervo), pids_.end());
      FAIL() << "Mervo ended: "
             << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                     : "exit code " + std::to_string(WEXITSTATUS(status)));
    }
    Sleep(5);
  }
  EXPECT_NE(box.find("may not grow any larger here (a file-size limit)"), std::string::npos) << box;
  EXPECT_NE(box.find(ini), std::string::npos) << box;
  ASSERT_NE(WaitWindow(), nullptr) << "Mervo runs on";
  EXPECT_FALSE(Ended(mervo));
  // Ended as ever: no signal, exit code 0.
  EXPECT_EQ(WaitEnd(Spawn({"0"})), 0);
  status = WaitEnd(mervo);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The folder is read once Mervo has ended: a later rewrite of the file may still be under way
  // while it runs, its temporary not yet removed.
  EXPECT_EQ(std::filesystem::file_size(ini), before);
  // Beside it at most the writers' empty lock file.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name == "Mervo.INI") continue;
    EXPECT_TRUE(name.ends_with(".lock") && entry.file_size() == 0)
        << name << " (" << entry.file_size() << " bytes) left beside the settings file";
  }
}

// What the platform refused at the start (a root others can write, a group that is not the
// person's alone, run/ or run/sync, a full disk) is shown in a box, not only on stderr: without
// it Mervo would sit in the tray doing nothing. The box is taken as read in an unattended run,
// which keeps its text in the trace.
class RefusedRootTest : public InstanceTest {
 protected:
  // Mervo on the case's root until its trace holds `until` (or it ends); its trace.
  std::string RunMervo(const RefusedRoot& c, const std::string& until, ChildEnd* end) {
    const std::string trace = scratch_ + "/trace-" + std::to_string(++runs_);
    std::ofstream(trace).flush();
    ::chown(trace.c_str(), c.uid, c.gid);  // the case's user writes it
    const auto read = [trace] {
      std::ifstream in(trace);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    *end = RunOnRefusedRoot(
        c, {MERVO_PROGRAM},
        {"MERVO_TRACE=" + trace, "MERVO_ANSWER=no", "QT_QPA_PLATFORM=offscreen"},
        [&](const std::string&) { return read().find(until) != std::string::npos; });
    return read();
  }
  int runs_ = 0;
};

// The scanner engine in each root: its named objects are made at Mervo's start.
void WriteEngineKey(const std::string& root) {
  const ProgramRun run =
      RunProgram({MFP_REG_PROGRAM, "--root", root, std::string("DLLPATH=") + MARLO_PATH});
  if (run.status != 0) ADD_FAILURE() << "mfp-reg: " << run.err;
}

// A refused root is told by one box that names it and why; the settings file, which then has no
// name, brings no box of its own.
TEST_F(RefusedRootTest, EachRefusalIsShownInABox) {
  for (const RefusedRoot& c : RefusedRoots(scratch_, WriteEngineKey)) {
    SCOPED_TRACE(c.what);
    // The line stderr got, without its program prefix and its end.
    const std::string refusal = c.line.substr(5, c.line.size() - 6);
    ChildEnd end;
    // Up once the window has been shown a while (offscreen there is no tray): every box of the
    // start has been told by then.
    const std::string trace = RunMervo(c, "no system tray: the window stays", &end);
    EXPECT_TRUE(end.stopped) << end.err << trace;  // still running then
    EXPECT_EQ(end.signal, 0) << end.err;
    EXPECT_NE(trace.find("box " + refusal + "\n"), std::string::npos) << trace;
    if (c.line.find(": the root folder ") != std::string::npos) {
      std::vector<std::string> boxes;
      std::istringstream lines(trace);
      for (std::string l; std::getline(lines, l);)
        if (l.rfind("box ", 0) == 0) boxes.push_back(l);
      EXPECT_EQ(boxes, std::vector<std::string>{"box " + refusal}) << trace;
    }
  }
}

TEST_F(RefusedRootTest, GroupWritableRootOfThePersonsPrivateGroupIsUsed) {
  if (const std::string why = PrivateMountsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  // Made by a person with umask 002 whose group is theirs alone.
  RefusedRoot c;
  c.what = "the person's private group";
  c.root = scratch_ + "/own/root";
  c.uid = c.gid = 4242;
  std::filesystem::create_directories(c.root);
  ::chmod(scratch_.c_str(), 0755);
  ::chmod((scratch_ + "/own").c_str(), 0755);
  ASSERT_EQ(::chown(c.root.c_str(), c.uid, c.gid), 0);
  ASSERT_EQ(::chmod(c.root.c_str(), 0775), 0);
  ASSERT_TRUE(UseUserDatabase(c.mounts, scratch_ + "/own",
                              "mfpann:x:4242:4242::/nonexistent:/bin/false\n", "mfpann:x:4242:\n"));
  ChildEnd end;
  // Offscreen there is no tray: the window stays shown once Mervo is up.
  const std::string trace = RunMervo(c, "no system tray: the window stays", &end);
  EXPECT_TRUE(end.stopped) << end.err << trace;
  EXPECT_EQ(trace.find("box "), std::string::npos) << trace;
  // Its folders were made in the root.
  EXPECT_TRUE(std::filesystem::is_directory(c.root + "/run")) << end.err;
}

}  // namespace
