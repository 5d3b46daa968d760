/*
 * Bridges the window registry to Qt: RegisterFormWindow makes a WindowLink for the form and
 * registers it as the window's sink, so posts and show commands reach the form as queued Qt
 * events. Detach clears the target under the same mutex, so no event is posted once it returns.
 */
#include "window_link.h"

namespace mervo {

QEvent::Type WindowMessageEvent::Kind() {
  // The static is initialised once, so each event class keeps a single registered type id.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QEvent::Type WindowShowEvent::Kind() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void WindowLink::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(mutex_);
  // postEvent queues the event for the target's thread and Qt takes ownership of it.
  if (target_)
    QCoreApplication::postEvent(target_, new WindowMessageEvent(message, wParam, lParam));
}

void WindowLink::Show(int command) {
  std::lock_guard lock(mutex_);
  if (target_) QCoreApplication::postEvent(target_, new WindowShowEvent(command));
}

void WindowLink::Detach() {
  std::lock_guard lock(mutex_);
  target_ = nullptr;
}

HWND RegisterFormWindow(QObject* form, const std::string& className, const std::string& caption,
                        bool publish, std::shared_ptr<WindowLink>* link) {
  *link = std::make_shared<WindowLink>(form);
  platform::user::WindowOptions options;
  options.className = className;
  options.caption = caption;
  options.publish = publish;
  return platform::user::CreateWindowRecord(options, *link);
}

}  // namespace mervo
