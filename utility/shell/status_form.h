// TStatusForm: the progress window of a running scan-to or copy job (and of the phone book's
// busy time). A job creates one with the settings form as owner, captions it with the
// application title and keeps it in the process-wide reference (JobWindow); a window of class
// "TStatusForm" with that caption is how everything else tells that a job runs.
//
// The window carries the job's cancel flag FCancelled: ESC sets it (and the settings form's
// FJobAborted), the device's cancel command sets it, and the page loop reads it between strips.
// ESC only sets the flags: the window stays open until the job closes it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <memory>

#include "elided_path_label.h"
#include "win/types.h"

namespace mervo {

class WindowLink;

class TStatusForm : public QDialog {
 public:
  // `owner` is the settings form (or null in tests); the caption is the application title.
  explicit TStatusForm(QWidget* owner = nullptr);
  ~TStatusForm() override;

  void FormCreate();
  void FormShow();
  void FormActivate() {}
  // ESC (character 27) sets both cancel flags; every other key changes nothing.
  void FormKeyPress(char key);
  // Keeps the window above others while a job runs, or lets it go; a shown window stays
  // mapped (the window system is told, the window is not hidden and shown again).
  void SetStayOnTop(bool on);
  // Shows the window and returns once the window system shows it with its controls drawn:
  // the job's next step may hold the program on the device for seconds without an event loop.
  void ShowPainted();
  HWND Handle() const { return hwnd_; }

  QWidget* Panel1 = nullptr;
  ElidedPathLabel* PathLbl = nullptr;  // the folder line: one line, elided, when it is long
  QLabel* StatusLabel = nullptr;
  QLabel* StatusText = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* CancelLbl = nullptr;
  BYTE FCancelled = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void reject() override;  // ESC in a QDialog closes it; here it only sets the flags

 private:
  HWND hwnd_ = nullptr;
  std::shared_ptr<WindowLink> link_;
  bool placed_ = false;  // its place at its first show is set
};

// The progress window of this process, when one exists (the shared form reference).
TStatusForm* JobWindow();

// The owner of a box or question asked for `owner`: the progress window while it is shown
// (the box is then transient for it, so the window system stacks the box above a window kept
// on top and gives it the focus), else `owner`.
QWidget* BoxOwner(QWidget* owner);

}  // namespace mervo
