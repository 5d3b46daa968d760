// rq77mxsm: the status monitor program. Modes by the first argument: none or the
// language monitor's launch token (monitor), install (Run value, then monitor),
// uninstall, CreateTextBMP <request> (the graphics module's text-watermark bitmap).
// One status monitor runs per root: from its start to its end it owns a mutex named after its
// window class, which a second start finds taken (its window appears only after the start's
// wait), and uninstall ends whichever owns it, waiting for one that is still starting.
#include <QApplication>
#include <QFont>
#include <QWidget>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "drvcommon/debug.h"
#include "drvcommon/paths.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/last_error.h"
#include "platform/system.h"
#include "platform/user.h"
#include "view.h"
#include "statusmon/monitor.h"
#include "statusmon/status_texts.h"
#include "statusmon/text_bmp.h"
#include "win/base.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/winuser.h"

namespace {

constexpr char kRunKey[] = "software\\microsoft\\windows\\currentversion\\run";
constexpr char kRunValue[] = "RQ7700";
constexpr UINT kQuit = 0x0012;  // WM_QUIT
// How long uninstall waits for the status monitors of the root to end.
constexpr DWORD kEndWaitMs = 10000;
// How long a start waits for the mutex: the language monitor looks whether it is owned yet,
// owning it for a moment each time.
constexpr DWORD kTakeWaitMs = 100;

bool AddRunValue() {
  char path[MAX_PATH] = {};
  if (!GetSystemDirectoryA(path, MAX_PATH - 16)) return false;
  std::string value = std::string(path) + "\\RQ77MxSM.exe";
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const LONG rc =
      RegSetValueExA(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     DWORD(value.size() + 1));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool DeleteRunValue() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return false;
  const LONG rc = RegDeleteValueA(key, kRunValue);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

// Whether the mutex is this thread's now (it was free within `waitMs`, or its owner ended
// without letting go).
bool Take(HANDLE mutex, DWORD waitMs) {
  const DWORD wait = WaitForSingleObject(mutex, waitMs);
  return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

// Ends every status monitor of the root: posts the quit message to its window and, while one
// still owns the mutex (a monitor still starting has no window yet), looks again; answers once
// none owns it, or when the wait's time is up (false).
bool EndRunningMonitors() {
  HANDLE instance = CreateMutexA(nullptr, FALSE, sm::kWindowClass);
  const platform::Deadline deadline = platform::Deadline::After(kEndWaitMs);
  HWND told = nullptr;
  bool ended = false;
  for (;;) {
    HWND running = FindWindowA(sm::kWindowClass, nullptr);
    if (running && running != told) {
      PostMessageA(running, kQuit, 0, 0);
      told = running;
    }
    if (!instance) break;  // cannot tell whether another one is starting
    if (Take(instance, 0)) {
      ReleaseMutex(instance);
      ended = true;
      break;
    }
    if (deadline.Passed()) break;
    kzSleep(20);
  }
  if (instance) CloseHandle(instance);
  if (!ended) Dbg_Printf(1, "WinMain::uninstall: a status monitor did not end");
  return ended;
}

// The hidden window's posted messages, taken by the loop.
class Inbox : public platform::user::WindowSink {
 public:
  void Post(UINT message, WPARAM wParam, LPARAM lParam) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({message, wParam, lParam});
  }
  bool Take(UINT* message, WPARAM* wParam, LPARAM* lParam) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return false;
    *message = queue_.front().message;
    *wParam = queue_.front().wParam;
    *lParam = queue_.front().lParam;
    queue_.pop_front();
    return true;
  }

 private:
  struct Item {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  std::mutex mutex_;
  std::deque<Item> queue_;
};

// Options for the main job and tests: a PNG of each dialog shown, and Continue pressed
// for the user a while after a dialog that offers it appears.
struct Options {
  std::string snapshotDir;
  long pressContinueAfterMs = -1;
};

// The monitor itself, once it is the root's only one.
int MonitorLoop(int argc, char** argv, const Options& options) {
  kzSleep(200);
  sm::Monitor monitor;
  char title[128] = {};
  GetPrivateProfileStringA("string", "title", "Kestrane MFP Status Monitor", title, sizeof title,
                           monitor.TextIniPath().c_str());
  auto inbox = std::make_shared<Inbox>();
  platform::user::WindowOptions record;
  record.className = sm::kWindowClass;
  record.publish = true;
  // Other processes look the window up by its class; its published name has no room for the
  // title as well, so the title is its caption in this process only.
  HWND window = platform::user::CreateWindowRecord(record, inbox);
  if (!window) {
    Dbg_Printf(1, "WinMain::create window fail!");
    return 0;
  }
  platform::user::SetWindowCaption(window, title);
  QApplication app(argc, argv);
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
  platform::user::qt::View view;
  int code = 0;
  DWORD nextTick = GetTickCount();
  HWND snapped = nullptr;
  std::pair<int, int> snappedPair{0, 0};
  DWORD shownAt = 0;
  while (monitor.Running()) {
    view.Pump(30);
    if (HWND dialog = monitor.Dialog()) {
      if (dialog != snapped || monitor.Shown() != snappedPair) {
        snapped = dialog;
        snappedPair = monitor.Shown();
        shownAt = GetTickCount();
        view.Pump(20);
        if (!options.snapshotDir.empty())
          if (QWidget* widget = view.WidgetOf(dialog))
            widget->grab().save(QString::fromStdString(options.snapshotDir +
                                                       "/statusmon-dialog102-" +
                                                       std::to_string(snappedPair.first) + ".png"));
      }
      const bool canContinue = snappedPair.first == 35 || snappedPair.first == 80;
      if (canContinue && options.pressContinueAfterMs >= 0 &&
          GetTickCount() - shownAt >= DWORD(options.pressContinueAfterMs))
        platform::user::Click(dialog, sm::kIdContinue);
    } else {
      snapped = nullptr;
    }
    if (int(GetTickCount() - nextTick) < 0) continue;
    nextTick = GetTickCount() + 250;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool quit = false;
    while (inbox->Take(&message, &wParam, &lParam)) {
      if (message == kQuit) {
        quit = true;
        code = int(wParam);  // the quit message's code
      }
      monitor.Message(message, lParam);
    }
    if (quit) break;
    monitor.Tick();
  }
  // The dialog goes before the view that shows it.
  monitor.CloseSM(0, true);
  view.Pump(20);
  platform::user::DestroyWindowRecord(window);
  return code;
}

int RunMonitor(int argc, char** argv, const Options& options) {
  if (FindWindowA(sm::kWindowClass, nullptr)) {
    Dbg_Printf(1, "WinMain::SM executed");
    return 0;
  }
  // Held until the program ends (the system lets go of it for a monitor that ends otherwise).
  HANDLE instance = CreateMutexA(nullptr, FALSE, sm::kWindowClass);
  if (!instance || !Take(instance, kTakeWaitMs)) {
    Dbg_Printf(1, instance ? "WinMain::SM executed" : "WinMain::SM mutex fail!");
    if (instance) CloseHandle(instance);
    return 0;
  }
  const int code = MonitorLoop(argc, argv, options);
  ReleaseMutex(instance);
  CloseHandle(instance);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file-size limit fails with its reason (the bitmap's exit code below).
  platform::FailWritesPastSizeLimit();
  Dbg_ReadDebugLevel();
  Options options;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--snapshot-dir" && i + 1 < argc)
      options.snapshotDir = argv[++i];
    else if (a == "--press-continue-after" && i + 1 < argc)
      options.pressContinueAfterMs = std::strtol(argv[++i], nullptr, 10);
    else
      args.push_back(a);
  }
  const bool vistaOrLater = GetOSVersionCode() >= 1024;
  switch (sm::ModeOf(args)) {
    case sm::Mode::CreateTextBMP:
      if (args.size() >= 2) {
        SetLastError(ERROR_SUCCESS);
        const int rc = SM_CreateTextBMPUsingIni(args[1].c_str());
        Dbg_Printf(3, "WinMain::SM_CreateTextBMPUsingIni return = %d", rc);
        // The graphics module fails the job, instead of printing the page without its
        // watermark, when the bitmap could not be made for want of room: the exit code is
        // then the reason (ERROR_NOT_ENOUGH_MEMORY, ERROR_DISK_FULL, ERROR_FILE_TOO_LARGE).
        const DWORD error = GetLastError();
        if (rc != 1 && platform::IsOutOfRoom(error)) return static_cast<int>(error);
      }
      return 1;
    case sm::Mode::Uninstall:
      EndRunningMonitors();
      if (vistaOrLater) DeleteRunValue();
      return 1;
    case sm::Mode::Install:
      if (vistaOrLater) AddRunValue();
      return RunMonitor(argc, argv, options);
    case sm::Mode::Monitor:
      return RunMonitor(argc, argv, options);
    case sm::Mode::Exit:
      break;
  }
  return 0;
}
