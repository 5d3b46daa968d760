/*
 * Drives a system tray icon that may not exist yet and a timer that steps through an icon list.
 * Setters store their state and call Refresh, which touches the system icon only once it exists
 * and icons are set. Cycle counts every timer tick but advances the icon only while cycling is on.
 * A process-wide test override can answer whether a tray exists in place of the desktop.
 */
#include "cool_tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <algorithm>
#include <cmath>

#include "platform/clock.h"

namespace mervo {

namespace {

// The function-local static holds the override for the whole process; nullopt means the desktop is
// asked.
std::optional<bool>& TrayForTests() {
  static std::optional<bool> present;
  return present;
}

}  // namespace

void SetSystemTrayForTests(std::optional<bool> present) {
  TrayForTests() = present;
}

int ScaledInterval(int ms) {
  // Divides by the clock scale, so 200 ms at scale 2 becomes 100; the result is never below 1.
  return std::max(1, static_cast<int>(std::lround(ms / platform::ClockScale())));
}

TCoolTrayIcon::TCoolTrayIcon(QObject* parent) : QObject(parent), timer_(this) {
  // With no tray at construction, no icon is made here; Available makes it once a tray appears.
  if (QSystemTrayIcon::isSystemTrayAvailable()) MakeSystemIcon();
  connect(&timer_, &QTimer::timeout, this, [this] { Cycle(); });
  SetCycleInterval(200);
  timer_.start();
}

void TCoolTrayIcon::MakeSystemIcon() {
  tray_ = new QSystemTrayIcon(this);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger && OnClick) OnClick();
  });
  // A menu set before the icon existed is attached now.
  if (menu_) tray_->setContextMenu(menu_);
}

bool TCoolTrayIcon::Available() {
  // The test override answers first and never creates a system icon.
  if (const std::optional<bool> present = TrayForTests()) return *present;
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  if (!tray_) {
    MakeSystemIcon();
    // A newly made icon gets the current picture and is shown at once.
    Refresh();
  }
  return true;
}

void TCoolTrayIcon::SetIconList(std::vector<QIcon> icons) {
  icons_ = std::move(icons);
  current_ = 0;
  Refresh();
}

void TCoolTrayIcon::SetCycleInterval(int ms) {
  timer_.setInterval(ScaledInterval(ms));
}

void TCoolTrayIcon::SetCycleIcons(bool on) {
  cycling_ = on;
}

void TCoolTrayIcon::SetPopupMenu(QMenu* menu) {
  menu_ = menu;
  if (tray_) tray_->setContextMenu(menu);
}

void TCoolTrayIcon::Refresh() {
  if (tray_ && !icons_.empty()) {
    tray_->setIcon(icons_[static_cast<std::size_t>(current_) % icons_.size()]);
    tray_->show();
  }
}

void TCoolTrayIcon::ShowBalloonHint(const QString& title, const QString& text, int icon,
                                    int timeoutSeconds) {
  // The text is recorded even without a tray, so LastBalloonText reports every request.
  lastBalloon_ = text;
  if (!tray_) return;
  // Any value other than 1, 2 or 3 shows no icon.
  const auto kind = icon == 1   ? QSystemTrayIcon::Information
                    : icon == 2 ? QSystemTrayIcon::Warning
                    : icon == 3 ? QSystemTrayIcon::Critical
                                : QSystemTrayIcon::NoIcon;
  // Qt takes the timeout in milliseconds: 5 seconds becomes 5000.
  tray_->showMessage(title, text, kind, timeoutSeconds * 1000);
}

void TCoolTrayIcon::Cycle() {
  // Counted on every tick, whether or not the icon changes.
  ++cycles_;
  if (cycling_ && !icons_.empty()) {
    current_ = (current_ + 1) % static_cast<int>(icons_.size());
    Refresh();
  }
}

}  // namespace mervo
