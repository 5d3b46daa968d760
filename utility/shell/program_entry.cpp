#include "program_entry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMessageBox>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Whether one of the platforms Qt would try (the -platform argument, else QT_QPA_PLATFORM, else
// its default: wayland first in a Wayland session, then xcb) can do without a display. xcb
// needs DISPLAY (or a -display argument), wayland WAYLAND_DISPLAY (or WAYLAND_SOCKET, or the
// compositor's default socket); any other platform (offscreen, vnc, eglfs, ...) is left to Qt.
// Empty when one may open a window; otherwise the variables that would name a display.
std::string MissingDisplay(int argc, char** argv) {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  std::string platforms;
  bool displayArgument = false;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-platform" || arg == "--platform") platforms = argv[i + 1];
    if (arg == "-display" || arg == "--display") displayArgument = true;
  }
  if (platforms.empty() && set("QT_QPA_PLATFORM")) platforms = std::getenv("QT_QPA_PLATFORM");
  if (platforms.empty()) {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    platforms = (session && std::string_view(session) == "wayland") || set("WAYLAND_DISPLAY")
                    ? "wayland;xcb"
                    : "xcb";
  }
  const auto waylandSocket = [&] {
    if (set("WAYLAND_DISPLAY") || set("WAYLAND_SOCKET")) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime && *runtime && ::stat((std::string(runtime) + "/wayland-0").c_str(), &st) == 0 &&
           S_ISSOCK(st.st_mode);
  };
  std::vector<std::string> missing;
  const auto note = [&missing](const char* name) {
    if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
  };
  for (std::size_t at = 0; at <= platforms.size();) {
    std::size_t end = platforms.find(';', at);
    if (end == std::string::npos) end = platforms.size();
    const std::string entry = platforms.substr(at, end - at);
    const std::string name = entry.substr(0, entry.find(':'));
    at = end + 1;
    if (name.empty()) continue;
    if (name == "xcb") {
      if (set("DISPLAY") || displayArgument) return {};
      note("DISPLAY");
    } else if (name.rfind("wayland", 0) == 0) {
      if (waylandSocket()) return {};
      note("WAYLAND_DISPLAY");
    } else {
      return {};
    }
  }
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  return names;
}

// Qt ends the process with abort() when it cannot reach the window system (a display that is
// set but cannot be reached): told in one line instead, the start lock given back, and the
// status 1. What Qt says on its way there is held until it is known whether it gets there: it
// is told after all when the window system is reached.
struct HeldMessage {
  QtMsgType type;
  std::string file, function, category;
  int line;
  QString text;
};
StartLock* gStartingLock = nullptr;
QtMessageHandler gQtHandler = nullptr;
std::mutex gHeldMutex;
std::vector<HeldMessage> gHeld;

void NoWindowSystem(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    std::lock_guard lock(gHeldMutex);
    gHeld.push_back({type, context.file ? context.file : "",
                     context.function ? context.function : "",
                     context.category ? context.category : "", context.line, message});
    return;
  }
  if (const char* display = std::getenv("DISPLAY"); display && *display)
    std::fprintf(stderr, "Mervo: no window can be opened: the display \"%s\" cannot be reached\n",
                 display);
  else
    std::fprintf(stderr, "Mervo: no window can be opened: no display is set (DISPLAY)\n");
  if (gStartingLock) gStartingLock->Release();
  std::_Exit(1);
}

// Tells what Qt said while the window system was reached, through the handler before ours.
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
    if (const std::string missing = MissingDisplay(argc, argv); !missing.empty()) {
      std::fprintf(stderr, "Mervo: no window can be opened: no display is set (%s)\n",
                   missing.c_str());
      return 1;
    }
    gStartingLock = &lock;
    gQtHandler = qInstallMessageHandler(NoWindowSystem);
    MervoApplication app(argc, argv);
    qInstallMessageHandler(gQtHandler);
    gStartingLock = nullptr;
    TellHeldMessages();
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
