// Publishes one window "PeerClass" / "Peer Window" and reports on standard output what other
// processes ask of it; ends when WM_CLOSE is posted. Arguments: "min" (the window starts
// minimised) or "normal"; then, optionally, a number N: the process kills itself (SIGKILL) once
// it has read the Nth request, before it answers, as a process killed in the middle of an
// exchange; then, optionally, the window's class and caption; then, optionally, a number M: the
// process stops itself (SIGSTOP) once it has read the Mth request, before it answers, as a
// process stopped in the middle of an exchange (it goes on where it stopped at SIGCONT).
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/user.h"
#include "win/winuser.h"

namespace {

std::mutex gMutex;
std::condition_variable gClosed;
bool gDone = false;

class PrintingSink : public platform::user::WindowSink {
 public:
  void Post(UINT message, WPARAM wParam, LPARAM lParam) override {
    std::printf("post %u %lu %ld\n", message, static_cast<unsigned long>(wParam),
                static_cast<long>(lParam));
    std::fflush(stdout);
    if (message == WM_CLOSE) {
      std::lock_guard lock(gMutex);
      gDone = true;
      gClosed.notify_all();
    }
  }
  void Show(int command) override {
    std::printf("show %d\n", command);
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  static int killAt = argc > 2 ? std::atoi(argv[2]) : 0;
  static int stopAt = argc > 5 ? std::atoi(argv[5]) : 0;
  if (killAt > 0 || stopAt > 0) {
    platform::user::SetRequestHook([] {
      static std::atomic<int> requests{0};
      const int request = ++requests;
      if (request == killAt) ::raise(SIGKILL);
      if (request == stopAt) ::raise(SIGSTOP);
    });
  }
  platform::user::WindowOptions options;
  options.className = argc > 4 ? argv[3] : "PeerClass";
  options.caption = argc > 4 ? argv[4] : "Peer Window";
  options.visible = true;
  options.publish = true;
  HWND window = platform::user::CreateWindowRecord(options, std::make_shared<PrintingSink>());
  if (!window) return 1;
  if (argc > 1 && std::strcmp(argv[1], "min") == 0) {
    platform::user::SetWindowState(window, true, true);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::unique_lock lock(gMutex);
  gClosed.wait(lock, [] { return gDone; });
  lock.unlock();
  platform::user::DestroyWindowRecord(window);
  return 0;
}
