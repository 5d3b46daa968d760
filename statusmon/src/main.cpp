// rq77mxsm: the status monitor program. Modes by the first argument: none or the
// language monitor's launch token (monitor), install (Run value, then monitor),
// uninstall, CreateTextBMP <request> (the graphics module's text-watermark bitmap).
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "drvcommon/debug.h"
#include "drvcommon/paths.h"
#include "platform/user.h"
#include "statusmon/monitor.h"
#include "statusmon/status_texts.h"
#include "statusmon/text_bmp.h"
#include "win/base.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/winuser.h"

namespace {

constexpr char kRunKey[] = "software\\microsoft\\windows\\currentversion\\run";
constexpr char kRunValue[] = "RQ7700";
constexpr UINT kQuit = 0x0012;  // WM_QUIT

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

int RunMonitor() {
  if (FindWindowA(sm::kWindowClass, nullptr)) {
    Dbg_Printf(1, "WinMain::SM executed");
    return 0;
  }
  kzSleep(200);
  sm::Monitor monitor;
  char title[128] = {};
  GetPrivateProfileStringA("string", "title", "Kestrane MFP Status Monitor", title, sizeof title,
                           monitor.TextIniPath().c_str());
  auto inbox = std::make_shared<Inbox>();
  platform::user::WindowSpec spec;
  spec.className = sm::kWindowClass;
  spec.caption = title;
  spec.publish = true;
  HWND window = platform::user::CreateWindowRecord(spec, inbox);
  if (!window) {
    Dbg_Printf(1, "WinMain::create window fail!");
    return 0;
  }
  int code = 0;
  while (monitor.Running()) {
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
    kzSleep(250);
  }
  platform::user::DestroyWindowRecord(window);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Dbg_ReadDebugLevel();
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool vistaOrLater = GetOSVersionCode() >= 1024;
  switch (sm::ModeOf(args)) {
    case sm::Mode::CreateTextBMP:
      if (args.size() >= 2) {
        const int rc = SM_CreateTextBMPUsingIni(args[1].c_str());
        Dbg_Printf(3, "WinMain::SM_CreateTextBMPUsingIni return = %d", rc);
      }
      return 1;
    case sm::Mode::Uninstall:
      if (HWND running = FindWindowA(sm::kWindowClass, nullptr)) PostMessageA(running, kQuit, 0, 0);
      if (vistaOrLater) DeleteRunValue();
      return 1;
    case sm::Mode::Install:
      if (vistaOrLater) AddRunValue();
      return RunMonitor();
    case sm::Mode::Monitor:
      return RunMonitor();
    case sm::Mode::Exit:
      break;
  }
  return 0;
}
