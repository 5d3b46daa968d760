#include "program_entry.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <xcb/xcb.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

#include "button_report.h"
#include "logo_form.h"
#include "add_speed_dial_form.h"
#include "edit_ap_form.h"
#include "edit_form.h"
#include "phbk_form.h"
#include "settings_form.h"
#include "setup_form.h"
#include "wab_form.h"
#include "message_presenter.h"
#include "platform/clock.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "program_ini.h"
#include "settings_refusal.h"
#include "trace.h"
#include "win/base.h"
#include "win/winuser.h"

namespace mervo {

namespace {

// How long a start waits for a running copy to answer it. A start ends within this time, its
// wait for the start lock included: a copy that does not answer (stopped, or hung) holds each
// start that a person makes meanwhile for its own time only, not for the sum of theirs.
constexpr DWORD kAnswerMs = 2000;

// Held from the last look for a running copy until this copy's window is published. Its file
// goes when the lock is let go: a start that opened the file before that and locks it after
// finds it no longer at its name, and locks the file there now. The lock is asked for without
// blocking, again and again on the platform clock until the deadline: a start that does not
// have it by then is told so (TimedOut). With no lock file to be had (the root was refused) a
// start goes on without the lock.
class StartLock {
 public:
  explicit StartLock(const platform::Deadline& deadline)
      : path_(platform::RuntimePath("mervo.lock")) {
    for (int tries = 0; tries < 100 && !path_.empty(); ++tries) {
      fd_ = platform::OpenRegularFile(path_, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
      if (fd_ < 0) return;
      if (!LockBy(deadline)) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      struct stat held {
      }, named{};
      if (::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        return;
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StartLock() { Release(); }
  bool TimedOut() const { return timedOut_; }
  void Release() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  // Locks the open file; false when the deadline passed first, or the lock cannot be had.
  bool LockBy(const platform::Deadline& deadline) {
    DWORD pause = 1;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return false;
      const std::uint64_t left = deadline.LeftMs();
      if (left == 0) {
        timedOut_ = true;
        return false;
      }
      Sleep(static_cast<DWORD>(std::min<std::uint64_t>(pause, left)));
      pause = std::min<DWORD>(pause * 2, 20);
    }
    return true;
  }

  std::string path_;
  int fd_ = -1;
  bool timedOut_ = false;
};

// A start that cannot tell the running copy says so; a copy that ended (ERROR_BROKEN_PIPE) is
// told apart from one that is there and does not answer.
void SayNotTold(const std::string& argumentText) {
  std::fprintf(stderr, "Mervo: the running Mervo %s; it was not %s\n",
               GetLastError() == ERROR_BROKEN_PIPE ? "ended before it answered" : "does not answer",
               argumentText == "0" ? "told to end" : "shown");
}

// Tells a running copy what the argument text asks: the exit status of this start once that is
// done or cannot be done, or none when this start is to run as the copy.
std::optional<int> TellOrGoOn(const std::string& argumentText) {
  switch (TellRunningCopy(argumentText)) {
    case RunningCopy::None:
      return std::nullopt;
    case RunningCopy::Told:
      return 0;
    case RunningCopy::Lost:
      // A copy that ended leaves a plain start to run as the copy; `Mervo 0` had a copy to
      // end, which is not there to be told. A copy that does not answer is still there: no
      // start runs beside it, to poll the same device and answer its panel twice.
      if (GetLastError() == ERROR_BROKEN_PIPE && argumentText != "0") return std::nullopt;
      SayNotTold(argumentText);
      return 1;
  }
  return 1;
}

// The platforms Qt would try, in its order (the -platform argument, else QT_QPA_PLATFORM, else
// its default: wayland first in a Wayland session, then xcb), and where that list came from.
// xcb needs DISPLAY (or a -display argument), wayland WAYLAND_DISPLAY (or WAYLAND_SOCKET, or
// the compositor's default socket); any other platform (offscreen, vnc, eglfs, ...) is left to
// Qt. Read before Qt takes its arguments out of argv.
struct Platforms {
  std::vector<std::string> names;  // each entry's name, without its options ("xcb", "wayland")
  std::string asked;               // as asked: "nosuchplugin", "xcb;offscreen"
  const char* from = "";           // "-platform", "QT_QPA_PLATFORM" or "Qt's default"
  std::string displayArgument;     // the -display argument, empty when none
};

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

Platforms PlatformsQtTries(int argc, char** argv) {
  Platforms p;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-platform" || arg == "--platform") {
      p.asked = argv[i + 1];
      p.from = "-platform";
    }
    if (arg == "-display" || arg == "--display") p.displayArgument = argv[i + 1];
  }
  if (p.asked.empty() && IsSet("QT_QPA_PLATFORM")) {
    p.asked = std::getenv("QT_QPA_PLATFORM");
    p.from = "QT_QPA_PLATFORM";
  }
  if (p.asked.empty()) {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    p.asked = (session && std::string_view(session) == "wayland") || IsSet("WAYLAND_DISPLAY")
                  ? "wayland;xcb"
                  : "xcb";
    p.from = "Qt's default";
  }
  for (std::size_t at = 0; at <= p.asked.size();) {
    std::size_t end = p.asked.find(';', at);
    if (end == std::string::npos) end = p.asked.size();
    const std::string entry = p.asked.substr(at, end - at);
    at = end + 1;
    if (const std::string name = entry.substr(0, entry.find(':')); !name.empty())
      p.names.push_back(name);
  }
  return p;
}

bool IsWayland(const std::string& name) {
  return name.rfind("wayland", 0) == 0;
}

// The Wayland socket a client would connect to: WAYLAND_DISPLAY (a path, or a name in
// XDG_RUNTIME_DIR), else the compositor's default, wayland-0; empty when it cannot be named.
std::string WaylandSocketPath() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const std::string name = display && *display ? display : "wayland-0";
  if (name[0] == '/') return name;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime ? std::string(runtime) + "/" + name : std::string();
}

bool WaylandSocketThere() {
  if (IsSet("WAYLAND_DISPLAY") || IsSet("WAYLAND_SOCKET")) return true;
  struct stat st {};
  const std::string path = WaylandSocketPath();
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Empty when one of the platforms may open a window; otherwise the variables that would name a
// display for them.
std::string MissingDisplay(const Platforms& platforms) {
  std::vector<std::string> missing;
  const auto note = [&missing](const char* name) {
    if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
  };
  for (const std::string& name : platforms.names) {
    if (name == "xcb") {
      if (IsSet("DISPLAY") || !platforms.displayArgument.empty()) return {};
      note("DISPLAY");
    } else if (IsWayland(name)) {
      if (WaylandSocketThere()) return {};
      note("WAYLAND_DISPLAY");
    } else {
      return {};
    }
  }
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  return names;
}

// Whether the X display answers a client: libxcb (which Qt's xcb platform uses) connects to it
// as Qt's would. A display whose server is not there, or that refuses this client, does not.
bool XDisplayAnswers(const std::string& name) {
  xcb_connection_t* connection = ::xcb_connect(name.empty() ? nullptr : name.c_str(), nullptr);
  const bool answers = ::xcb_connection_has_error(connection) == 0;
  ::xcb_disconnect(connection);  // an xcb connection in error is freed alike
  return answers;
}

// Whether the Wayland compositor's socket takes a connection (WAYLAND_SOCKET, a connection
// handed over, is taken as one that answers: it cannot be tried without using it up).
bool WaylandDisplayAnswers() {
  if (IsSet("WAYLAND_SOCKET")) return true;
  const std::string path = WaylandSocketPath();
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  ::close(fd);
  return result == 0;
}

// Why Qt could not start a platform, when every platform it would try is one with a display that
// is not set or does not answer: "the display ":87" cannot be reached (DISPLAY)", each told;
// empty when any platform failed for another reason (a plugin that cannot be loaded or is not
// there, one that finds no device), which Qt's own lines tell.
std::string UnreachableDisplays(const Platforms& platforms) {
  std::vector<std::string> parts;
  const auto add = [&parts](const std::string& part) {
    if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
  };
  for (const std::string& name : platforms.names) {
    if (name == "xcb") {
      const std::string display = !platforms.displayArgument.empty()
                                      ? platforms.displayArgument
                                      : (IsSet("DISPLAY") ? std::getenv("DISPLAY") : "");
      const char* variable = platforms.displayArgument.empty() ? "DISPLAY" : "-display";
      if (display.empty())
        add(std::string("no display is set (") + variable + ")");
      else if (!XDisplayAnswers(display))
        add("the display \"" + display + "\" cannot be reached (" + variable + ")");
      else
        return {};
    } else if (IsWayland(name)) {
      if (!WaylandSocketThere())
        add("no display is set (WAYLAND_DISPLAY)");
      else if (!WaylandDisplayAnswers())
        add("the display \"" +
            std::string(IsSet("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "wayland-0") +
            "\" cannot be reached (WAYLAND_DISPLAY)");
      else
        return {};
    } else {
      return {};
    }
  }
  std::string said;
  for (const std::string& part : parts) said += (said.empty() ? "" : "; ") + part;
  return said;
}

// Qt ends the process with abort() when it cannot start a platform. Told instead, the start lock
// given back, and the status 1: a display that is not set or cannot be reached in one line;
// any other reason (a plugin that cannot be loaded or is unknown, a platform that finds no
// device) by Qt's own lines, then one line that names the platforms asked. What Qt says on its
// way there is held until it is known why it stops, or that it goes on: then it is told after
// all.
struct HeldMessage {
  QtMsgType type;
  std::string file, function, category;
  int line;
  QString text;
};
StartLock* gStartingLock = nullptr;
QtMessageHandler gQtHandler = nullptr;
Platforms gPlatforms;
std::mutex gHeldMutex;
std::vector<HeldMessage> gHeld;

// Tells what Qt said while it started its platform, through the handler before ours.
void TellHeldMessages() {
  std::vector<HeldMessage> held;
  {
    std::lock_guard lock(gHeldMutex);
    held.swap(gHeld);
  }
  if (!gQtHandler) return;
  for (const HeldMessage& m : held) {
    const QMessageLogContext context(m.file.c_str(), m.line, m.function.c_str(),
                                     m.category.c_str());
    gQtHandler(m.type, context, m.text);
  }
}

// One line for a platform that Qt could not start, or that found no screen, for a reason that
// is not a display: the platforms as asked, and where that was asked.
void SayPlatformFails(const char* why) {
  std::fprintf(stderr, "Mervo: no window can be opened: Qt's platform \"%s\" (%s) %s\n",
               gPlatforms.asked.c_str(), gPlatforms.from, why);
}

// Ends a start whose platform did not come up, with the status 1 and the start lock given back;
// at once, as Qt would have, with nothing of the half-made platform taken down.
[[noreturn]] void EndStartWithoutWindow() {
  std::fflush(stderr);
  if (gStartingLock) gStartingLock->Release();
  std::_Exit(1);
}

void NoWindowSystem(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  {
    std::lock_guard lock(gHeldMutex);
    gHeld.push_back({type == QtFatalMsg ? QtCriticalMsg : type, context.file ? context.file : "",
                     context.function ? context.function : "",
                     context.category ? context.category : "", context.line, message});
  }
  if (type != QtFatalMsg) return;
  if (const std::string displays = UnreachableDisplays(gPlatforms); !displays.empty()) {
    std::fprintf(stderr, "Mervo: no window can be opened: %s\n", displays.c_str());
  } else {
    // Qt's own lines say which plugin could not be loaded and which there are; its last one
    // (told as a critical message: the handler before ours does not end the process) too.
    TellHeldMessages();
    SayPlatformFails("cannot be started; Qt says why above");
  }
  EndStartWithoutWindow();
}

void ShowException(const char* what) {
  Trace(std::string("exception: ") + what);
  MessageBoxText box;
  box.caption = "Mervo";
  box.text = what;
  box.style = kStyleError;
  box.shown = true;
  Presenter().Present(nullptr, box);
}

}  // namespace

MervoApplication::MervoApplication(int& argc, char** argv) : QApplication(argc, argv) {
  WatchShownWindows();
}

bool DeliverShowingExceptions(const std::function<bool()>& deliver) {
  try {
    return deliver();
  } catch (const std::exception& e) {
    ShowException(e.what());
  } catch (...) {
    ShowException("unknown exception");
  }
  return false;
}

bool MervoApplication::notify(QObject* receiver, QEvent* event) {
  return DeliverShowingExceptions([&] { return QApplication::notify(receiver, event); });
}

Forms::~Forms() {
  others.clear();
  main.reset();
  logo.reset();
}

std::string ArgumentText(const std::vector<std::string>& args) {
  std::string text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) text += ' ';
    text += args[i];
  }
  return text;
}

RunningCopy TellRunningCopy(const std::string& argumentText) {
  HWND running = FindWindowA("TLogoForm", "Mervo");
  // Only a copy not there is none: one that ended during the look (ERROR_BROKEN_PIPE), or that
  // is there but does not answer (ERROR_TIMEOUT: stopped, say), is one this start cannot tell.
  if (!running)
    return GetLastError() == ERROR_FILE_NOT_FOUND ? RunningCopy::None : RunningCopy::Lost;
  // Each call may fail: the copy ends meanwhile (ERROR_BROKEN_PIPE) or does not answer.
  SetLastError(ERROR_SUCCESS);
  const bool minimised = IsIconic(running);
  if (GetLastError() != ERROR_SUCCESS) return RunningCopy::Lost;
  if (!minimised && argumentText == "0")
    return PostMessageA(running, WM_DEVICE_COMMAND, 0, dcExit) ? RunningCopy::Told
                                                               : RunningCopy::Lost;
  ShowWindow(running, SW_SHOW);
  return GetLastError() == ERROR_SUCCESS ? RunningCopy::Told : RunningCopy::Lost;
}

std::unique_ptr<Forms> CreateForms(const std::vector<std::string>& args) {
  auto forms = std::make_unique<Forms>();
  forms->logo = std::make_unique<TLogoForm>();
  forms->logo->SetCommandArgument(args);
  forms->logo->FormCreate();
  forms->main = std::make_unique<TMainForm>(forms->logo.get());
  forms->logo->MainForm = forms->main.get();
  auto phoneBook = std::make_unique<TPhBkForm>(forms->logo.get());
  auto edit = std::make_unique<TEditForm>(phoneBook.get());
  auto add = std::make_unique<TAddSpeedDialForm>(phoneBook.get());
  auto wab = std::make_unique<TWabForm>(phoneBook.get());
  phoneBook->SetEditors(edit.get(), add.get(), wab.get());
  forms->others.push_back(std::move(phoneBook));
  forms->logo->PhBkForm = static_cast<QDialog*>(forms->others.back().get());
  forms->others.push_back(std::move(edit));
  forms->others.push_back(std::move(add));
  forms->others.push_back(std::make_unique<TEditApForm>());
  forms->logo->EditApForm = static_cast<QDialog*>(forms->others.back().get());
  forms->others.push_back(std::make_unique<TSetupForm>());
  forms->logo->SetupForm = static_cast<QDialog*>(forms->others.back().get());
  forms->others.push_back(std::move(wab));
  return forms;
}

int RunMervo(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string argumentText = ArgumentText(args);
    const platform::Deadline deadline = platform::Deadline::After(kAnswerMs);
    // A second start only talks to the running copy: it needs no display, and no lock, so that
    // a copy that does not answer holds each start for that start's own time only.
    if (const std::optional<int> status = TellOrGoOn(argumentText)) return *status;
    StartLock lock(deadline);
    if (lock.TimedOut()) {
      // Another start holds the lock past this one's time: it is starting a copy that has not
      // answered in time, or is stopped itself.
      SetLastError(ERROR_TIMEOUT);
      SayNotTold(argumentText);
      return 1;
    }
    // Once more under the lock: another start may have published its copy since the look above.
    if (const std::optional<int> status = TellOrGoOn(argumentText)) return *status;
    // Without a display Qt's platform plugin would fail with lines of its own first.
    gPlatforms = PlatformsQtTries(argc, argv);
    if (const std::string missing = MissingDisplay(gPlatforms); !missing.empty()) {
      std::fprintf(stderr, "Mervo: no window can be opened: no display is set (%s)\n",
                   missing.c_str());
      return 1;
    }
    gStartingLock = &lock;
    gQtHandler = qInstallMessageHandler(NoWindowSystem);
    MervoApplication app(argc, argv);
    qInstallMessageHandler(gQtHandler);
    TellHeldMessages();
    // A platform that started without a screen (linuxfb or eglfs without a frame buffer) would
    // end the process with abort() at the first window: told before any window is made.
    if (QGuiApplication::screens().isEmpty() || !QGuiApplication::primaryScreen()) {
      SayPlatformFails("finds no screen");
      EndStartWithoutWindow();
    }
    gStartingLock = nullptr;
    QApplication::setApplicationName("Mervo");
    QApplication::setQuitOnLastWindowClosed(false);
    auto forms = CreateForms(args);
    lock.Release();
    // Told once no other start waits on this one. A settings file without a name (the root
    // refused) is told once, by the refusal of the root below.
    if (!ProgramIniPath().empty()) ShowSettingsRefusal(nullptr, forms->logo->FStartRefusal);
    forms->logo->show();
    // What the platform refused of the root and its folders on the way to here: told on stderr,
    // and shown to the person, who would otherwise find a tray icon that does nothing. Mervo
    // goes on: the root is looked at again on each use, so a folder put right works without a
    // new start.
    ShowPlatformRefusals(nullptr);
    if (!forms->logo->ExitRequested()) app.exec();
    forms.reset();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Mervo: %s\n", e.what());
  }
  return 0;
}

}  // namespace mervo
