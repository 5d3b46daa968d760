// The Qt view of the dialog model: every model dialog and property sheet shown as widgets, and
// what a person does to the widgets turned into the same actions the robot takes.
#pragma once

#include <map>
#include <memory>

#include <QObject>

#include "platform/dialogs.h"

class QWidget;

namespace platform::user::qt {

class View : public QObject {
 public:
  // Mirrors the model from now on (one view per process).
  View();
  ~View() override;
  // Runs the Qt events that are waiting, waiting for one at most `waitMs`.
  void Pump(int waitMs = 30);
  // The widget that shows a model window (a top-level dialog or sheet, a page, a control).
  QWidget* WidgetOf(HWND window) const;
  // The widget of a control of a model dialog, by id.
  QWidget* ControlWidget(HWND dialog, int id) const;

 private:
  struct State;
  void Update(HWND window);
  void Build(HWND window);
  std::unique_ptr<State> state_;
};

}  // namespace platform::user::qt
