#include "program_entry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QMessageBox>
#include <cstdio>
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
#include "platform/root.h"
#include "program_ini.h"
#include "settings_refusal.h"
#include "trace.h"
#include "win/winuser.h"

namespace mervo {

namespace {

// Held from the look for a running copy until this copy's window is published.
class StartLock {
 public:
  StartLock() {
    const std::string path = platform::RuntimePath("mervo.lock");
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~StartLock() { Release(); }
  void Release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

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

MervoApplication::MervoApplication(int& argc, char** argv) : QApplication(argc, argv) {}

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

bool TellRunningCopy(const std::string& argumentText) {
  HWND running = FindWindowA("TLogoForm", "Mervo");
  if (!running) return false;
  if (IsIconic(running)) {
    ShowWindow(running, SW_SHOW);
  } else if (argumentText == "0") {
    PostMessageA(running, WM_DEVICE_COMMAND, 0, dcExit);
  } else {
    ShowWindow(running, SW_SHOW);
  }
  return true;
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
    if (TellRunningCopy(ArgumentText(args))) return 0;
    MervoApplication app(argc, argv);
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
