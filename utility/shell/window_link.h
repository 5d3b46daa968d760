// Joins a Qt form to the window registry (platform/user.h): the form's window has a class and
// caption, and what is posted or shown to it arrives as Qt events on the form's thread.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <memory>
#include <mutex>
#include <string>

#include "platform/user.h"
#include "win/winuser.h"

namespace mervo {

class WindowMessageEvent : public QEvent {
 public:
  static QEvent::Type Kind();
  WindowMessageEvent(UINT message, WPARAM wParam, LPARAM lParam)
      : QEvent(Kind()), message(message), wParam(wParam), lParam(lParam) {}
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class WindowShowEvent : public QEvent {
 public:
  static QEvent::Type Kind();
  explicit WindowShowEvent(int command) : QEvent(Kind()), command(command) {}
  int command;
};

class WindowLink : public platform::user::WindowSink {
 public:
  explicit WindowLink(QObject* target) : target_(target) {}
  void Post(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Show(int command) override;
  // The form is going: later posts are dropped.
  void Detach();

 private:
  std::mutex mutex_;
  QObject* target_;
};

// Registers `form`'s window; `publish` makes it reachable from other processes.
HWND RegisterFormWindow(QObject* form, const std::string& className, const std::string& caption,
                        bool publish, std::shared_ptr<WindowLink>* link);

}  // namespace mervo
