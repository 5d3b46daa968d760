// The program entry of Mervo: one copy per desktop.
//
// A start looks for a running copy's window (class "TLogoForm", caption "Mervo"). Found: a
// minimised window is shown; otherwise the argument text "0" exactly asks it to quit
// (WM_DEVICE_COMMAND 0) and any other text shows it; the start then ends. Not found: under a lock
// in the runtime folder (so that two starts at once cannot both go on) it looks once more, and
// then the eight forms are created in order (TLogoForm first; its window is published before the
// lock is let go) and the message loop runs until Exit. A copy found that ends before it answers
// (killed in the middle of the exchange) leaves a plain start to run as the copy; `Mervo 0` then,
// and any start whose copy is there but does not answer (its process stopped, or hung), says so
// on stderr and ends with the status 1, without a copy of its own. A start ends so within 2 s on
// the platform clock, its wait for the lock included, however many starts wait with it: one that
// does not get the lock in that time says that the running copy does not answer. A start that
// cannot reach the window system (no display set for the platform Qt would use, or one that
// cannot be reached) says so in one line that names the variable (DISPLAY, WAYLAND_DISPLAY) and
// ends with the status 1; a platform that Qt cannot start for another reason (a plugin that
// cannot be loaded or is unknown) or that finds no screen (linuxfb) is told by Qt's own lines,
// then by one line of Mervo's, and ends alike, before any window.
#pragma once

#include <QApplication>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mervo {

class TLogoForm;
class TMainForm;

// Delivers an event through `deliver`; an exception that escapes the handler is shown with the
// standard box and the loop goes on (answers false then).
bool DeliverShowingExceptions(const std::function<bool()>& deliver);

// QApplication whose notify shows an exception that escapes a handler and goes on.
class MervoApplication : public QApplication {
 public:
  MervoApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

struct Forms {
  std::unique_ptr<TLogoForm> logo;
  std::unique_ptr<TMainForm> main;
  std::vector<std::unique_ptr<QWidget>> others;
  ~Forms();
};

// The argument text: the arguments after the program name joined by blanks.
std::string ArgumentText(const std::vector<std::string>& args);

// The second start's part: what it found of a running copy.
enum class RunningCopy {
  None,  // no copy runs
  Told,  // a copy runs and was told what to do
  Lost,  // a copy was found but not told: it ended meanwhile (last error ERROR_BROKEN_PIPE)
         // or is there and did not answer (any other last error)
};
RunningCopy TellRunningCopy(const std::string& argumentText);

// Creates the eight forms and runs FormCreate (the caller shows TLogoForm).
std::unique_ptr<Forms> CreateForms(const std::vector<std::string>& args);

// The whole program; answers the process's exit status: 0, or 1 when a running copy could not
// be told, or no window can be opened.
int RunMervo(int argc, char** argv);

}  // namespace mervo
