// Linux-only controls of the window registry behind win/winuser.h.
//
// A window is created by its owner (a Qt form, or a test) with CreateWindowRecord, which answers
// the HWND that the Windows calls take. The owner passes a WindowSink that receives what other
// code asks of the window: posted messages and show commands. A sink is called on whatever
// thread asked (a socket thread for another process's request), so it queues the work to its
// own thread and returns at once. The registry keeps the shown and minimised state itself:
// ShowWindow changes it before telling the sink, and the owner reports changes it makes on its
// own (the user minimising a window) with SetWindowState.
//
// A top-level window created with `publish` set is also reachable from other processes of the
// same user: it listens on a socket "<pid>.<n>.<class>.<caption>" (class and caption in hex) in
// WindowSocketDirectory() (0700, socket 0600, every peer's user id checked). Such a socket
// carries three requests only: post a message, show, and ask whether the window is minimised.
// FindWindowA removes the socket of a process that is gone. A process that ends during an
// exchange (it took the request and never answered, and nobody listens at its name now) loses
// its socket and entry too: the call fails with ERROR_BROKEN_PIPE, and FindWindowA answers null
// with ERROR_BROKEN_PIPE when such a window was the only one that matched. A process that is
// there but does not take the call or answer it within 2 s on the platform clock (stopped, or
// hung) keeps its socket and entry: the call fails with ERROR_TIMEOUT, and FindWindowA answers
// null with ERROR_TIMEOUT when no window that matched answered and such a one was among them.
// Only ERROR_FILE_NOT_FOUND says that no such window is there. A request such a process took
// before it stopped is not carried out once it goes on, when its asker has given up by then.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "win/types.h"

namespace platform::user {

class WindowSink {
 public:
  virtual ~WindowSink() = default;
  // A message posted to the window (PostMessageA, here or from another process).
  virtual void Post(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // A ShowWindow command; the registry's state has already changed.
  virtual void Show(int command) { (void)command; }
};

struct WindowOptions {
  std::string className;
  std::string caption;
  HWND parent = nullptr;
  bool visible = false;
  // Reachable by FindWindowA, PostMessageA, ShowWindow and IsIconic from other processes.
  bool publish = false;
};

// Registers a window owned by the calling thread; null when a published window's socket cannot
// be made (last error set).
HWND CreateWindowRecord(const WindowOptions& options, std::shared_ptr<WindowSink> sink);
// Removes a window (its socket too); the handle names nothing afterwards.
void DestroyWindowRecord(HWND window);
void SetWindowCaption(HWND window, const std::string& caption);
// The owner's own changes of the shown and minimised state.
void SetWindowState(HWND window, bool visible, bool minimised);
// Makes the window the foreground window and the active window of its thread.
void ActivateWindow(HWND window);

// Sends WM_DEVICECHANGE with `event` (DBT_*) to every window registered with
// RegisterDeviceNotificationA, as a posted message; answers how many windows got it.
int BroadcastDeviceChange(WPARAM event, LPARAM data);

// Tests: called on a published window's socket thread with each request it has read, before it
// answers (a test ends its process there, as one killed in the middle of an exchange). Set it
// before a window is published; an empty function removes it.
using RequestHook = std::function<void()>;
void SetRequestHook(RequestHook hook);

// Folder of the published windows' sockets: RuntimeDirectory()/windows (0700); "" when the
// root was refused (no window is published then).
std::string WindowSocketDirectory();

}  // namespace platform::user
