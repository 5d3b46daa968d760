// TCoolTrayIcon: the tray icon of the resident window. It shows a system tray icon when the
// desktop has a tray (one that appears later is taken up when Available asks), cycles the icons
// of its icon list every CycleInterval ms (the timer runs whether or not a tray exists), carries
// the tray menu and shows balloon notices.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace mervo {

class TCoolTrayIcon : public QObject {
 public:
  explicit TCoolTrayIcon(QObject* parent);
  void SetIconList(std::vector<QIcon> icons);
  void SetCycleInterval(int ms);
  void SetCycleIcons(bool on);
  void SetPopupMenu(QMenu* menu);
  void Refresh();
  // Whether the icon is in the desktop's system tray (false on a desktop without one: there is
  // nothing to hide a window to).
  bool Available();
  // A balloon notice: `icon` 1 information, 2 warning, 3 error.
  void ShowBalloonHint(const QString& title, const QString& text, int icon, int timeoutSeconds);

  std::function<void()> OnClick;
  int Cycles() const { return cycles_; }
  int CurrentIcon() const { return current_; }
  QString LastBalloonText() const { return lastBalloon_; }
  QSystemTrayIcon* SystemIcon() const { return tray_; }

 private:
  void Cycle();
  void MakeSystemIcon();
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* menu_ = nullptr;
  QTimer timer_;
  std::vector<QIcon> icons_;
  bool cycling_ = false;
  int current_ = 0;
  int cycles_ = 0;
  QString lastBalloon_;
};

// A Qt timer interval for `ms` platform milliseconds (the platform clock may run fast).
int ScaledInterval(int ms);

// Tests: whether Available answers that the desktop has a tray (no system icon is made), in
// place of asking the desktop; nullopt asks it again.
void SetSystemTrayForTests(std::optional<bool> present);

}  // namespace mervo
