#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/fresh_root.h"
#include "testsupport/window_peer.h"
#include "platform/clock.h"
#include "platform/user.h"
#include "win/base.h"
#include "win/winuser.h"

extern char** environ;

namespace {

struct Posted {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class RecordingSink : public platform::user::WindowSink {
 public:
  void Post(UINT message, WPARAM wParam, LPARAM lParam) override {
    std::lock_guard lock(mutex);
    posted.push_back({message, wParam, lParam});
  }
  void Show(int command) override {
    std::lock_guard lock(mutex);
    shown.push_back(command);
  }
  std::mutex mutex;
  std::vector<Posted> posted;
  std::vector<int> shown;
};

HWND MakeWindow(const char* className, const char* caption, HWND parent = nullptr,
                std::shared_ptr<RecordingSink> sink = nullptr) {
  platform::user::WindowOptions options;
  options.className = className;
  options.caption = caption;
  options.parent = parent;
  return platform::user::CreateWindowRecord(options, sink);
}

class WindowTest : public FreshRoot {
 protected:
  void TearDown() override {
    for (HWND w : made_) platform::user::DestroyWindowRecord(w);
    FreshRoot::TearDown();
  }
  HWND Make(const char* className, const char* caption, HWND parent = nullptr,
            std::shared_ptr<RecordingSink> sink = nullptr) {
    HWND w = MakeWindow(className, caption, parent, sink);
    made_.push_back(w);
    return w;
  }
  std::vector<HWND> made_;
};

TEST_F(WindowTest, FindsTopLevelWindowsByClassAndCaption) {
  HWND logo = Make("TLogoForm", "Mervo");
  HWND other = Make("TLogoForm", "Other");
  HWND child = Make("TStatusForm", "Mervo", logo);
  ASSERT_NE(logo, nullptr);

  EXPECT_EQ(FindWindowA("TLogoForm", "Mervo"), logo);
  EXPECT_EQ(FindWindowA("tlogoform", "MERVO"), logo);  // no case is significant
  EXPECT_EQ(FindWindowA("TLogoForm", "Other"), other);
  EXPECT_EQ(FindWindowA(nullptr, "Other"), other);
  EXPECT_EQ(FindWindowA("TStatusForm", nullptr), nullptr);  // children are not top-level
  EXPECT_EQ(FindWindowA("TLogoForm", "Mervo 2"), nullptr);

  platform::user::SetWindowCaption(other, "Renamed");
  EXPECT_EQ(FindWindowA("TLogoForm", "Renamed"), other);

  EXPECT_EQ(GetParent(child), logo);
  SetLastError(77);
  EXPECT_EQ(GetParent(logo), nullptr);
  EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(WindowTest, DescribesAWindowAndRefusesAStaleHandle) {
  HWND w = Make("TStatusForm", "Mervo");
  char text[16];
  EXPECT_EQ(GetClassNameA(w, text, sizeof text), 11);
  EXPECT_STREQ(text, "TStatusForm");
  EXPECT_EQ(GetClassNameA(w, text, 5), 4);  // cut to the buffer, terminated
  EXPECT_STREQ(text, "TSta");
  EXPECT_EQ(GetWindowTextA(w, text, sizeof text), 5);
  EXPECT_STREQ(text, "Mervo");

  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(w, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());

  HWND gone = MakeWindow("Gone", "Gone");
  platform::user::DestroyWindowRecord(gone);
  SetLastError(0);
  EXPECT_EQ(GetClassNameA(gone, text, sizeof text), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(GetWindowThreadProcessId(gone, &pid), 0u);
  EXPECT_EQ(GetWindowTextA(gone, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(PostMessageA(gone, WM_USER, 0, 0));
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_EQ(GetParent(gone), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowTest, ActiveWindowBelongsToTheThreadThatOwnsTheForeground) {
  HWND mine = Make("Mine", "Mine");
  HWND theirs = nullptr;
  std::thread([&] { theirs = MakeWindow("Theirs", "Theirs"); }).join();
  made_.push_back(theirs);

  EXPECT_EQ(GetForegroundWindow(), nullptr);
  platform::user::ActivateWindow(mine);
  EXPECT_EQ(GetForegroundWindow(), mine);
  EXPECT_EQ(GetActiveWindow(), mine);

  platform::user::ActivateWindow(theirs);
  EXPECT_EQ(GetForegroundWindow(), theirs);
  EXPECT_EQ(GetActiveWindow(), nullptr);  // another thread's window
  HWND seenThere = nullptr;
  std::thread([&] { seenThere = GetActiveWindow(); }).join();
  EXPECT_EQ(seenThere, nullptr);  // a new thread owns no window either
  EXPECT_NE(GetWindowThreadProcessId(theirs, nullptr), GetCurrentThreadId());

  platform::user::DestroyWindowRecord(theirs);
  made_.pop_back();
  EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(WindowTest, ShowCommandsChangeVisibleAndMinimisedState) {
  auto sink = std::make_shared<RecordingSink>();
  HWND w = Make("TLogoForm", "Mervo", nullptr, sink);
  struct Step {
    int command;
    BOOL wasVisible;
    bool visible;
    bool iconic;
  } steps[] = {
      {SW_SHOW, FALSE, true, false},      {SW_MINIMIZE, TRUE, true, true},
      {SW_SHOW, TRUE, true, true},        {SW_RESTORE, TRUE, true, false},
      {SW_HIDE, TRUE, false, false},      {SW_SHOWMINIMIZED, FALSE, true, true},
      {SW_SHOWNORMAL, TRUE, true, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    EXPECT_EQ(ShowWindow(w, s.command), s.wasVisible);
    EXPECT_EQ(IsWindowVisible(w), s.visible ? TRUE : FALSE);
    EXPECT_EQ(IsIconic(w), s.iconic ? TRUE : FALSE);
  }
  EXPECT_EQ(sink->shown.size(), std::size(steps));

  platform::user::SetWindowState(w, true, true);  // the user minimised it
  EXPECT_TRUE(IsIconic(w));
}

TEST_F(WindowTest, PostedMessagesAndDeviceChangeReachTheSink) {
  auto top = std::make_shared<RecordingSink>();
  auto child = std::make_shared<RecordingSink>();
  HWND w = Make("TLogoForm", "Mervo", nullptr, top);
  Make("TMainForm", "child", w, child);
  EXPECT_TRUE(PostMessageA(w, WM_USER + 2000, 3, 4));

  // Configuration queries go to every top-level window, registered or not.
  EXPECT_EQ(platform::user::BroadcastDeviceChange(DBT_QUERYCHANGECONFIG, 0), 1);
  // Interface arrivals only to registered windows, with a valid filter.
  EXPECT_EQ(platform::user::BroadcastDeviceChange(DBT_DEVICEARRIVAL, 0), 0);
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = {
      0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
  HDEVNOTIFY n = RegisterDeviceNotificationA(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(platform::user::BroadcastDeviceChange(DBT_DEVICEARRIVAL, 0), 1);
  EXPECT_TRUE(UnregisterDeviceNotification(n));
  EXPECT_FALSE(UnregisterDeviceNotification(n));

  filter.dbcc_devicetype = 2;
  SetLastError(0);
  EXPECT_EQ(RegisterDeviceNotificationA(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  ASSERT_EQ(top->posted.size(), 3u);
  EXPECT_EQ(top->posted[0].message, WM_USER + 2000);
  EXPECT_EQ(top->posted[0].wParam, 3u);
  EXPECT_EQ(top->posted[0].lParam, 4);
  EXPECT_EQ(top->posted[1].message, WM_DEVICECHANGE);
  EXPECT_EQ(top->posted[1].wParam, DBT_QUERYCHANGECONFIG);
  EXPECT_EQ(top->posted[2].wParam, DBT_DEVICEARRIVAL);
  EXPECT_TRUE(child->posted.empty());
}

// Another process that publishes a window; its standard output tells what it received.
class Peer : public WindowPeer {
 public:
  explicit Peer(const std::string& root, bool minimised = false, int killAt = 0)
      : WindowPeer(MFP_WINDOW_PEER, root, {.minimised = minimised, .killAt = killAt}) {}
};

TEST_F(WindowTest, AnotherProcessFindsPostsShowsAndAsksIconic) {
  Peer peer(root_, true);
  HWND w = FindWindowA("PeerClass", "Peer Window");
  ASSERT_NE(w, nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  EXPECT_NE(pid, GetCurrentProcessId());
  char text[32];
  EXPECT_EQ(GetWindowTextA(w, text, sizeof text), 11);
  EXPECT_STREQ(text, "Peer Window");

  EXPECT_TRUE(IsIconic(w));
  EXPECT_TRUE(ShowWindow(w, SW_SHOW));  // was visible (minimised)
  EXPECT_EQ(peer.Line(), "show 5");
  EXPECT_TRUE(PostMessageA(w, WM_USER + 2000, 0, 0));
  EXPECT_EQ(peer.Line(), "post 3024 0 0");

  // The socket and its folder are the user's alone.
  struct stat folder {};
  ASSERT_EQ(::stat(platform::user::WindowSocketDirectory().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  int sockets = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(platform::user::WindowSocketDirectory())) {
    struct stat s {};
    ASSERT_EQ(::stat(entry.path().c_str(), &s), 0);
    EXPECT_TRUE(S_ISSOCK(s.st_mode));
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    ++sockets;
  }
  EXPECT_EQ(sockets, 1);

  EXPECT_TRUE(PostMessageA(w, WM_CLOSE, 0, 0));
  EXPECT_EQ(peer.Line(), "post 16 0 0");
  EXPECT_EQ(peer.Wait(), 0);
  // A window whose process ended is gone, and so is its socket.
  EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
  EXPECT_EQ(FindWindowA("PeerClass", nullptr), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(platform::user::WindowSocketDirectory()));
}

TEST_F(WindowTest, AKilledProcessLeavesASocketThatFindWindowRemoves) {
  {
    Peer peer(root_);
    ASSERT_NE(FindWindowA("PeerClass", nullptr), nullptr);
    EXPECT_FALSE(IsIconic(FindWindowA("PeerClass", nullptr)));
    peer.Kill();
  }
  EXPECT_FALSE(std::filesystem::is_empty(platform::user::WindowSocketDirectory()));
  EXPECT_EQ(FindWindowA("PeerClass", "Peer Window"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(std::filesystem::is_empty(platform::user::WindowSocketDirectory()));
}

// A process killed in the middle of an exchange (it read the request and never answered): the
// call fails with ERROR_BROKEN_PIPE, told apart from a window that is not there, and the socket
// and the entry go. Killed at FindWindowA's question, or at the post after it.
TEST_F(WindowTest, AProcessKilledDuringAnExchangeFailsTheCallAndLeavesNoSocket) {
  for (const int killAt : {1, 2}) {
    SCOPED_TRACE(killAt);
    Peer peer(root_, false, killAt);
    SetLastError(ERROR_SUCCESS);
    HWND w = FindWindowA("PeerClass", "Peer Window");
    if (killAt == 1) {
      EXPECT_EQ(w, nullptr);
    } else {
      ASSERT_NE(w, nullptr);
      EXPECT_FALSE(PostMessageA(w, WM_USER + 2000, 0, 0));
      EXPECT_FALSE(IsWindow(w));
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_TRUE(WIFSIGNALED(peer.Wait()));
    EXPECT_TRUE(std::filesystem::is_empty(platform::user::WindowSocketDirectory()));
    EXPECT_EQ(FindWindowA("PeerClass", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
}

// A process that is there but does not answer (stopped) is not taken for none: a call fails
// with ERROR_TIMEOUT once its time is up and the window keeps its socket and entry; FindWindowA
// answers null with ERROR_TIMEOUT, not ERROR_FILE_NOT_FOUND, also beside a leftover socket and a
// window whose process ends during the look. Once it goes on, it answers again, and the request
// it had read when it stopped is not carried out: its asker was told that it did not answer.
// While it is stopped the clock runs 100 times fast: its 2 s to answer pass in 20 ms.
TEST_F(WindowTest, AStoppedProcessIsThereAndDoesNotAnswer) {
  WindowPeer stopping(MFP_WINDOW_PEER, root_, {.stopAt = 2});
  HWND w = FindWindowA("PeerClass", "Peer Window");
  ASSERT_NE(w, nullptr);
  platform::SetClockScale(100);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(PostMessageA(w, WM_USER + 2000, 0, 0));  // read, and the process stops
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  ASSERT_TRUE(stopping.WaitStopped());
  EXPECT_TRUE(IsWindow(w));

  {
    Peer leftover(root_);
    leftover.Kill();
  }
  Peer ending(root_, false, 1);
  const auto sockets = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(platform::user::WindowSocketDirectory()))
      ++n;
    return n;
  };
  ASSERT_EQ(sockets(), 3u);
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(FindWindowA("PeerClass", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_TRUE(WIFSIGNALED(ending.Wait()));
  // (A process that ends during the look goes with it, or, where it was still asked when its
  // 20 ms passed, with the next look: a loaded machine may schedule it that late.)
  EXPECT_EQ(FindWindowA("PeerClass", "Peer Window"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(sockets(), 1u);  // the stopped one's
  EXPECT_TRUE(IsWindow(w));

  platform::SetClockScale(1);
  stopping.Continue();
  EXPECT_EQ(FindWindowA("PeerClass", "Peer Window"), w);
  EXPECT_TRUE(PostMessageA(w, WM_CLOSE, 0, 0));
  EXPECT_EQ(stopping.Line(), "post 16 0 0");
  EXPECT_EQ(stopping.Wait(), 0);
  EXPECT_EQ(sockets(), 0u);
}

// A connect to a stopped process whose queue of connections is full waits for room only for
// its time to answer, whatever the clock's speed: also where that time runs out between two
// looks at the clock, where a limit read as none would keep the connect waiting for ever. Swept
// in a process of its own across speeds at which the 2 s pass within a few microseconds of the
// call; this process waits for it on its own clock, at the ordinary speed.
TEST_F(WindowTest, AConnectToAFullQueueEndsInTimeAtAnySpeed) {
  WindowPeer stopped(MFP_WINDOW_PEER, root_);
  HWND w = FindWindowA("PeerClass", "Peer Window");
  ASSERT_NE(w, nullptr);
  stopped.Stop();
  platform::SetClockScale(1000);
  for (int i = 0; i < 12; ++i) EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));  // its queue fills
  platform::SetClockScale(1);
  const pid_t sweep = ::fork();
  ASSERT_GE(sweep, 0);
  if (sweep == 0) {
    int wrong = 0;
    for (int ns = 10; ns <= 2500; ns += 10) {
      platform::SetClockScale(2e9 / ns);  // the 2 s pass in `ns` real nanoseconds
      SetLastError(ERROR_SUCCESS);
      if (PostMessageA(w, WM_USER, 0, 0) || GetLastError() != ERROR_TIMEOUT) ++wrong;
    }
    ::_exit(wrong == 0 ? 0 : 1);
  }
  int status = -1;
  const platform::Deadline patience = platform::Deadline::After(60000);
  while (::waitpid(sweep, &status, WNOHANG) == 0) {
    if (patience.Passed()) {
      ::kill(sweep, SIGKILL);
      ::waitpid(sweep, &status, 0);
      FAIL() << "a call to the stopped process did not end";
    }
    Sleep(5);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(IsWindow(w));
}

}  // namespace

namespace {

// A root other users may write is refused: a window asked to be published stays unpublished
// (null, as when its socket cannot be made) and no socket is made anywhere else, such as "/".
TEST_F(WindowTest, ARefusedRootPublishesNothing) {
  ASSERT_EQ(::chmod(root_.c_str(), 0777), 0);
  const std::string folder = platform::user::WindowSocketDirectory();
  platform::user::WindowOptions options;
  options.className = "RefusedRootClass";
  options.caption = "Refused";
  options.publish = true;
  SetLastError(0);
  HWND w = platform::user::CreateWindowRecord(options, std::make_shared<RecordingSink>());
  const DWORD error = GetLastError();
  if (w) made_.push_back(w);
  ASSERT_EQ(::chmod(root_.c_str(), 0700), 0);
  EXPECT_EQ(folder, "");
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  std::string hex;  // the class name as a socket's name carries it
  for (const unsigned char c : options.className) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  for (const auto& entry : std::filesystem::directory_iterator("/"))
    EXPECT_EQ(entry.path().filename().string().find(hex), std::string::npos) << entry.path();
}

}  // namespace
