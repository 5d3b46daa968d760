#include "program_entry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>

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
#include "platform/regular_file.h"
#include "platform/root.h"
#include "program_ini.h"
#include "settings_refusal.h"
#include "trace.h"
#include "win/base.h"
#include "win/winuser.h"

namespace mervo {

namespace {

// Held from the look for a running copy until this copy's window is published. Its file goes
// when the lock is let go: a start that opened the file before that and locks it after finds it
// no longer at its name, and locks the file there now.
class StartLock {
 public:
  StartLock() : path_(platform::RuntimePath("mervo.lock")) {
    for (int tries = 0; tries < 100 && !path_.empty(); ++tries) {
      fd_ = platform::OpenRegularFile(path_, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
      if (fd_ < 0) return;
      struct stat held {
      }, named{};
      if (::flock(fd_, LOCK_EX) == 0 && ::fstat(fd_, &held) == 0 &&
          ::stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino)
        return;
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StartLock() { Release(); }
  void Release() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Qt ends the process with abort() when it cannot reach the window system (no display): told
// in one line instead, the start lock given back, and the status 1.
StartLock* gStartingLock = nullptr;
QtMessageHandler gQtHandler = nullptr;

void NoWindowSystem(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (gQtHandler) gQtHandler(type, context, message);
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
    StartLock lock;
    // A second start only talks to the running copy: it needs no display.
    const std::string argumentText = ArgumentText(args);
    switch (TellRunningCopy(argumentText)) {
      case RunningCopy::None:
        break;
      case RunningCopy::Told:
        return 0;
      case RunningCopy::Lost:
        // A copy that ended leaves a plain start to run as the copy; `Mervo 0` had a copy to
        // end, which is not there to be told. A copy that does not answer is still there: no
        // start runs beside it, to poll the same device and answer its panel twice.
        if (GetLastError() == ERROR_BROKEN_PIPE && argumentText != "0") break;
        std::fprintf(
            stderr, "Mervo: the running Mervo %s; it was not %s\n",
            GetLastError() == ERROR_BROKEN_PIPE ? "ended before it answered" : "does not answer",
            argumentText == "0" ? "told to end" : "shown");
        return 1;
    }
    gStartingLock = &lock;
    gQtHandler = qInstallMessageHandler(NoWindowSystem);
    MervoApplication app(argc, argv);
    qInstallMessageHandler(gQtHandler);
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
