// The process's windows: one table of the windows this process owns and of the other
// processes' published windows it has found, and the Windows calls that answer from it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "internal.h"
#include "platform/root.h"
#include "platform/user.h"
#include "win/base.h"
#include "win/winuser.h"

namespace platform::user {

namespace {

struct Window {
  std::string className;
  std::string caption;
  HWND parent = nullptr;
  DWORD threadId = 0;
  DWORD processId = 0;
  bool visible = false;
  bool minimised = false;
  std::shared_ptr<WindowSink> sink;
  // Published here (listener set) or found in another process (remote).
  std::string socketPath;
  bool remote = false;
  detail::SocketListener* listener = nullptr;
};

struct Registry {
  std::mutex mutex;
  std::map<std::uintptr_t, Window> windows;
  std::uintptr_t next = 0x10010;
  std::uint32_t sequence = 0;
  HWND foreground = nullptr;
  std::map<std::uintptr_t, HWND> notifications;  // registration -> window
  std::uintptr_t nextNotification = 1;
};

Registry& Table() {
  static Registry* registry = new Registry;  // outlives every static destructor
  return *registry;
}

std::uintptr_t Key(HWND window) {
  return reinterpret_cast<std::uintptr_t>(window);
}
HWND Handle(std::uintptr_t key) {
  return reinterpret_cast<HWND>(key);
}

bool SameText(const std::string& a, const char* b) {
  return ::strcasecmp(a.c_str(), b) == 0;
}

// The window under `window` with the lock held, or null with ERROR_INVALID_WINDOW_HANDLE.
Window* Find(Registry& r, HWND window) {
  auto it = r.windows.find(Key(window));
  if (it == r.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return &it->second;
}

// Copies at most size - 1 characters and always ends them with a terminator, returning how many
// were copied without it: "Notepad" into a buffer of size 4 gives "Not" and 3. A null buffer or a
// size of 0 or less writes nothing and returns 0.
int CopyText(const std::string& text, LPSTR out, int size) {
  if (!out || size <= 0) return 0;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}

// Applies a ShowWindow command to the kept state; answers whether the window was visible.
bool ApplyShow(Window& w, int command) {
  // The visibility before the command is what ShowWindow returns for a window of this process.
  const bool was = w.visible;
  switch (command) {
    case SW_HIDE:
      w.visible = false;
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      w.visible = true;
      w.minimised = true;
      break;
    case SW_SHOWNORMAL:
    case SW_SHOWMAXIMIZED:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
      w.visible = true;
      w.minimised = false;
      break;
    default:  // SW_SHOW, SW_SHOWNA, SW_SHOWNOACTIVATE keep the minimised state
      w.visible = true;
      break;
  }
  return was;
}

// The remote window published at `path`, or a new entry for it.
HWND RemoteHandle(Registry& r, const std::string& path, const detail::PublishedName& name) {
  // A linear search by socket path, so finding the same published window again gives the handle
  // already made for it rather than a second entry.
  for (auto& [key, w] : r.windows) {
    if (w.remote && w.socketPath == path) return Handle(key);
  }
  Window w;
  w.className = name.className;
  w.caption = name.caption;
  w.processId = name.processId;
  w.threadId = name.threadId;
  // A remote entry counts as visible for IsWindowVisible without asking its process.
  w.visible = true;
  w.remote = true;
  w.socketPath = path;
  // The caller holds the lock; remote entries take keys from the same counter as this process's
  // windows.
  const std::uintptr_t key = r.next;
  r.next += 2;
  r.windows.emplace(key, std::move(w));
  return Handle(key);
}

// Asks another process's window; a window whose process is gone, or ended during the exchange,
// loses its socket and entry. Fails with ERROR_INVALID_WINDOW_HANDLE (gone), ERROR_BROKEN_PIPE
// (ended), ERROR_TIMEOUT (there, but it did not answer in time: it keeps its socket and entry)
// or ERROR_ACCESS_DENIED.
bool AskRemote(HWND window, const std::string& path, const detail::Request& request,
               detail::Answer* answer) {
  // The exchange runs without the registry lock; only the clean-up below takes it, to erase the
  // entry.
  const detail::CallStatus status = detail::CallRemote(path, request, answer);
  switch (status) {
    case detail::CallStatus::Ok:
      return true;
    case detail::CallStatus::Gone:
    case detail::CallStatus::Ended: {
      ::unlink(path.c_str());
      Registry& r = Table();
      std::lock_guard lock(r.mutex);
      // The handle is now invalid; a later FindWindowA that meets the same path under a new socket
      // makes a new entry with a new key.
      r.windows.erase(Key(window));
      SetLastError(status == detail::CallStatus::Gone ? ERROR_INVALID_WINDOW_HANDLE
                                                      : ERROR_BROKEN_PIPE);
      return false;
    }
    case detail::CallStatus::NoAnswer:
      SetLastError(ERROR_TIMEOUT);
      return false;
    case detail::CallStatus::Failed:
      break;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

}  // namespace

std::string WindowSocketDirectory() {
  const std::string dir = RuntimePath("windows");
  // An empty path means there is no runtime folder, and callers check for it. The folder is made
  // owner-only; a failed mkdir, including one for a folder that already exists, is ignored here
  // and shows up later when the socket cannot be made or the folder cannot be opened.
  if (dir.empty()) return dir;
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

HWND CreateWindowRecord(const WindowOptions& options, std::shared_ptr<WindowSink> sink) {
  Registry& r = Table();
  Window w;
  w.className = options.className;
  w.caption = options.caption;
  w.parent = options.parent;
  w.threadId = GetCurrentThreadId();
  w.processId = GetCurrentProcessId();
  w.visible = options.visible;
  w.sink = std::move(sink);
  std::uintptr_t key;
  std::string name;
  {
    std::lock_guard lock(r.mutex);
    key = r.next;
    r.next += 2;
    // The name is encoded under the lock because the sequence is bumped there. EncodeName returns
    // empty for an empty class, a class over 64 characters or a caption over 48; the key is then
    // used up but nothing is inserted.
    if (options.publish) {
      detail::PublishedName published{w.processId, w.threadId, ++r.sequence, options.className,
                                      options.caption};
      name = detail::EncodeName(published);
      if (name.empty()) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
      }
    }
    // The entry is in the table before the listener starts, so a request served as soon as its
    // thread runs finds the handle.
    r.windows.emplace(key, w);
  }
  if (options.publish) {
    // No runtime folder (the root was refused): there is nowhere to publish, and a socket is
    // never made anywhere else.
    const std::string folder = WindowSocketDirectory();
    const std::string path = folder + "/" + name;
    // The listener is started outside the lock: its thread serves requests by calling
    // PostMessageA, ShowWindow and IsIconic, which take the lock.
    detail::SocketListener* listener =
        folder.empty() ? nullptr : detail::StartListener(path, Handle(key));
    std::lock_guard lock(r.mutex);
    // On failure the entry is taken out again, so the caller never sees the handle.
    if (!listener) {
      r.windows.erase(key);
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    Window& kept = r.windows.at(key);
    kept.socketPath = path;
    kept.listener = listener;
  }
  return Handle(key);
}

void DestroyWindowRecord(HWND window) {
  Registry& r = Table();
  detail::SocketListener* listener = nullptr;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(Key(window));
    // An unknown handle is ignored and sets no error.
    if (it == r.windows.end()) return;
    listener = it->second.listener;
    r.windows.erase(it);
    if (r.foreground == window) r.foreground = nullptr;
    // Device registrations naming the window go too, so BroadcastDeviceChange posts nothing to it,
    // and UnregisterDeviceNotification on their handles then fails with ERROR_INVALID_HANDLE.
    for (auto n = r.notifications.begin(); n != r.notifications.end();) {
      n = n->second == window ? r.notifications.erase(n) : std::next(n);
    }
  }
  // Outside the lock: the listener's thread may be inside a call that takes it.
  if (listener) detail::StopListener(listener);
}

void SetWindowCaption(HWND window, const std::string& caption) {
  Registry& r = Table();
  std::lock_guard lock(r.mutex);
  // A remote window's caption is left as published; an unknown handle leaves
  // ERROR_INVALID_WINDOW_HANDLE from Find.
  if (Window* w = Find(r, window); w && !w->remote) w->caption = caption;
}

void SetWindowState(HWND window, bool visible, bool minimised) {
  Registry& r = Table();
  std::lock_guard lock(r.mutex);
  if (Window* w = Find(r, window); w && !w->remote) {
    w->visible = visible;
    w->minimised = minimised;
  }
}

void ActivateWindow(HWND window) {
  Registry& r = Table();
  std::lock_guard lock(r.mutex);
  // Only windows of this process can become the foreground window.
  if (Window* w = Find(r, window); w && !w->remote) r.foreground = window;
}

int BroadcastDeviceChange(WPARAM event, LPARAM data) {
  // Configuration events reach every top-level window; device-interface events only the
  // windows that registered for them.
  const bool configuration = event == DBT_QUERYCHANGECONFIG || event == DBT_CONFIGCHANGED;
  // Targets are gathered under the lock and posted to after it is released: PostMessageA takes the
  // same std::mutex, which is not recursive.
  std::vector<HWND> targets;
  {
    Registry& r = Table();
    std::lock_guard lock(r.mutex);
    if (configuration) {
      for (const auto& [key, w] : r.windows) {
        // Top-level windows of this process only; remote entries and child windows are skipped.
        if (!w.remote && !w.parent) targets.push_back(Handle(key));
      }
    } else {
      // One post per registration, so a window registered twice gets the event twice.
      for (const auto& [id, window] : r.notifications) targets.push_back(window);
    }
  }
  int sent = 0;
  // The result counts posts that succeeded, not the targets.
  for (HWND window : targets) sent += PostMessageA(window, WM_DEVICECHANGE, event, data) ? 1 : 0;
  return sent;
}

}  // namespace platform::user

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
  using namespace platform::user;
  Registry& r = Table();
  {
    std::lock_guard lock(r.mutex);
    for (const auto& [key, w] : r.windows) {
      // Windows of this process are searched first. A null class or name matches anything, and the
      // first match in key order, which is creation order, wins.
      if (w.remote || w.parent) continue;
      if (className && !SameText(w.className, className)) continue;
      if (windowName && !SameText(w.caption, windowName)) continue;
      return Handle(key);
    }
  }
  // Other processes' published windows; a socket nobody listens on is left by a process that
  // is gone and is removed.
  const std::string dir = WindowSocketDirectory();
  DIR* folder = dir.empty() ? nullptr : ::opendir(dir.c_str());
  if (!folder) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::vector<std::pair<std::string, detail::PublishedName>> candidates;
  while (dirent* entry = ::readdir(folder)) {
    detail::PublishedName name;
    if (!detail::DecodeName(entry->d_name, &name)) continue;
    // This process's own windows were searched in the table above.
    if (name.processId == GetCurrentProcessId()) continue;
    if (className && !SameText(name.className, className)) continue;
    if (windowName && !SameText(name.caption, windowName)) continue;
    // Each candidate is asked only after the folder is closed, since asking can remove a socket
    // file from it.
    candidates.emplace_back(dir + "/" + entry->d_name, name);
  }
  ::closedir(folder);
  // None of them answered: a window that is there but did not answer (ERROR_TIMEOUT, or
  // ERROR_ACCESS_DENIED) is told before one whose process ended meanwhile (ERROR_BROKEN_PIPE),
  // and that before none there (ERROR_FILE_NOT_FOUND): a caller that looks for its own running
  // copy must not take one that does not answer for none.
  const auto weight = [](DWORD e) {
    // With a BROKEN_PIPE and then a TIMEOUT from two candidates, the weights 1 and 2 leave
    // ERROR_TIMEOUT as the error reported.
    return e == ERROR_FILE_NOT_FOUND ? 0 : e == ERROR_BROKEN_PIPE ? 1 : 2;
  };
  DWORD error = ERROR_FILE_NOT_FOUND;
  for (const auto& [path, name] : candidates) {
    HWND window;
    {
      std::lock_guard lock(r.mutex);
      // The entry is made under the lock, but the question is asked without it.
      window = RemoteHandle(r, path, name);
    }
    detail::Answer answer{};
    // An is-minimised question changes nothing in the other process, and the first candidate that
    // answers is returned, in the order readdir gave.
    if (AskRemote(window, path, {static_cast<std::uint32_t>(detail::Op::IsIconic), 0, 0, 0},
                  &answer)) {
      return window;
    }
    DWORD why = GetLastError();
    // A socket nobody listens on was removed as a leftover, so it weighs as nothing found.
    if (why == ERROR_INVALID_WINDOW_HANDLE) why = ERROR_FILE_NOT_FOUND;  // a leftover, removed
    if (weight(why) > weight(error)) error = why;
  }
  SetLastError(error);
  return nullptr;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  using namespace platform::user;
  Registry& r = Table();
  std::shared_ptr<WindowSink> sink;
  std::string path;
  {
    std::lock_guard lock(r.mutex);
    Window* w = Find(r, window);
    // An unknown handle leaves ERROR_INVALID_WINDOW_HANDLE set by Find.
    if (!w) return FALSE;
    if (w->remote) {
      path = w->socketPath;
    } else {
      sink = w->sink;
    }
  }
  // For a remote window the result is TRUE only when the exchange succeeded and the other
  // process's PostMessageA answered nonzero.
  if (!path.empty()) {
    detail::Answer answer{};
    return AskRemote(window, path,
                     {static_cast<std::uint32_t>(detail::Op::Post), message,
                      static_cast<std::uint64_t>(wParam), static_cast<std::int64_t>(lParam)},
                     &answer) &&
                   answer.result
               ? TRUE
               : FALSE;
  }
  // The message is handed to the sink outside the lock; a window without a sink still reports
  // success.
  if (sink) sink->Post(message, wParam, lParam);
  return TRUE;
}

BOOL ShowWindow(HWND window, int command) {
  using namespace platform::user;
  Registry& r = Table();
  std::shared_ptr<WindowSink> sink;
  std::string path;
  bool was = false;
  {
    std::lock_guard lock(r.mutex);
    Window* w = Find(r, window);
    if (!w) return FALSE;
    if (w->remote) {
      path = w->socketPath;
    } else {
      sink = w->sink;
      // The kept state changes under the lock, and the sink is told only after the lock is
      // released.
      was = ApplyShow(*w, command);
    }
  }
  if (!path.empty()) {
    detail::Answer answer{};
    return AskRemote(window, path,
                     {static_cast<std::uint32_t>(detail::Op::Show),
                      static_cast<std::uint32_t>(command), 0, 0},
                     &answer) &&
                   answer.result
               ? TRUE
               : FALSE;
  }
  if (sink) sink->Show(command);
  return was ? TRUE : FALSE;
}

BOOL IsIconic(HWND window) {
  using namespace platform::user;
  Registry& r = Table();
  std::string path;
  {
    std::lock_guard lock(r.mutex);
    Window* w = Find(r, window);
    if (!w) return FALSE;
    // For a window of this process the answer comes from the kept state, without asking the sink.
    if (!w->remote) return w->minimised ? TRUE : FALSE;
    path = w->socketPath;
  }
  detail::Answer answer{};
  return AskRemote(window, path, {static_cast<std::uint32_t>(detail::Op::IsIconic), 0, 0, 0},
                   &answer) &&
                 answer.result
             ? TRUE
             : FALSE;
}

BOOL IsWindow(HWND window) {
  using namespace platform::user;
  Registry& r = Table();
  std::lock_guard lock(r.mutex);
  // A remote entry counts without asking its process, so it stays a window until a call to it
  // finds the process gone.
  return r.windows.count(Key(window)) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  using namespace platform::user;
  Registry& r = Table();
  std::lock_guard lock(r.mutex);
  auto it = r.windows.find(Key(window));
  // An unknown handle gives FALSE without setting an error.
  return it != r.windows.end() && it->second.visible ? TRUE : FALSE;
}

HWND GetForegroundWindow() {
  using namespace platform::user;
  Registry& r = Table();
  std::lock_guard lock(r.mutex);
  return r.foreground;
}

HWND GetActiveWindow() {
  // The active window of the calling thread: the foreground window when this thread owns it.
  using namespace platform::user;
  Registry& r = Table();
  std::lock_guard lock(r.mutex);
  // With no foreground window the lookup of key 0 fails, since keys start well above 0, and the
  // result is null.
  auto it = r.windows.find(Key(r.foreground));
  if (it == r.windows.end() || it->second.threadId != GetCurrentThreadId()) return nullptr;
  return r.foreground;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  using namespace platform::user;
  Registry& r = Table();
  std::lock_guard lock(r.mutex);
  Window* w = Find(r, window);
  if (!w) return 0;
  // For a remote window these are the ids decoded from its published name.
  if (processId) *processId = w->processId;
  return w->threadId;
}

int GetClassNameA(HWND window, LPSTR className, int size) {
  using namespace platform::user;
  Registry& r = Table();
  std::lock_guard lock(r.mutex);
  Window* w = Find(r, window);
  if (!w) return 0;
  // The handle is checked first, so a bad handle reports ERROR_INVALID_WINDOW_HANDLE even with a
  // bad buffer.
  if (!className || size <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return CopyText(w->className, className, size);
}

int GetWindowTextA(HWND window, LPSTR text, int size) {
  using namespace platform::user;
  Registry& r = Table();
  std::lock_guard lock(r.mutex);
  Window* w = Find(r, window);
  if (!w) {
    // The buffer is still terminated when the handle is unknown.
    if (text && size > 0) text[0] = '\0';
    return 0;
  }
  return CopyText(w->caption, text, size);
}

HWND GetParent(HWND window) {
  using namespace platform::user;
  Registry& r = Table();
  std::lock_guard lock(r.mutex);
  Window* w = Find(r, window);
  if (!w) return nullptr;
  // Success is set so that a caller can tell a top-level window (null with ERROR_SUCCESS) from a
  // bad handle (null with ERROR_INVALID_WINDOW_HANDLE).
  SetLastError(ERROR_SUCCESS);
  return w->parent;
}

HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) {
  using namespace platform::user;
  auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(filter);
  // Only a window recipient with a device-interface filter is accepted. The filter's contents are
  // not kept, so every registration receives every device-interface event broadcast.
  if (!record || flags != DEVICE_NOTIFY_WINDOW_HANDLE || record->dbcc_size < 28 ||
      record->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HWND window = static_cast<HWND>(recipient);
  Registry& r = Table();
  std::lock_guard lock(r.mutex);
  Window* w = Find(r, window);
  // A remote window cannot be registered and gets null; an unknown one gets null with the error
  // set by Find.
  if (!w || w->remote) return nullptr;
  // Ids start at 1, so a registration handle is never null.
  const std::uintptr_t id = r.nextNotification++;
  r.notifications.emplace(id, window);
  return reinterpret_cast<HDEVNOTIFY>(id);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  using namespace platform::user;
  Registry& r = Table();
  std::lock_guard lock(r.mutex);
  // The erase removes and counts at most one entry, so a handle that was already unregistered, or
  // whose window was destroyed, fails with ERROR_INVALID_HANDLE.
  if (!r.notifications.erase(reinterpret_cast<std::uintptr_t>(handle))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
