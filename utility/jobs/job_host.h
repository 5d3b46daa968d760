// What a job needs from the person at the machine and from the program around it: a progress
// window and its lines, a cancel request, a yes/no question, a message box, and a turn of the
// event loop. The forms answer it with the progress window (TStatusForm) and message boxes;
// the job tests answer it without a window. Texts are UTF-8.
#pragma once

#include <string>

#include "ui_texts.h"

namespace mervo {

class JobHost {
 public:
  virtual ~JobHost() = default;

  // Progress. OpenProgress makes the job's progress window (kept on top, its seconds line
  // hidden) and shows it; EndProgress removes it. CloseProgress hides it (before a question);
  // ShowProgress shows it again and redraws it.
  virtual void OpenProgress() = 0;
  virtual void ShowProgress() = 0;
  virtual void CloseProgress() = 0;
  virtual void EndProgress() = 0;
  virtual void ProgressStatus(const std::string& line) = 0;
  virtual void ProgressPath(const std::string& line) = 0;
  virtual void ProgressPercent(int percent) = 0;
  virtual void RedrawProgress() = 0;
  // Whether a progress window is there (a step may run without one).
  virtual bool HasProgress() const = 0;
  // The seconds line (the warm-up's count).
  virtual void ProgressSeconds(const std::string& line) = 0;
  // The warm-up: the window titled, its status and seconds lines set, shown above others.
  virtual void ProgressWarmUp(const std::string& title, const std::string& status,
                              const std::string& seconds) = 0;
  virtual void ProgressOnTop(bool on) = 0;
  // The person's cancel request (ESC in the progress window, the device's cancel command).
  virtual bool CancelRequested() = 0;
  virtual void ClearCancel() = 0;
  // While a job scans, the resident window takes no input.
  virtual void HoldResidentWindow(bool held) = 0;

  // The yes/no question with UI text `textId`.
  virtual bool Ask(int textId) = 0;
  // The utility's message box: a text or a device code (ShowDeviceMessage), or a box composed
  // by the job.
  virtual void Message(DeviceCode code, TextId text, bool isDeviceCode, MessageKind kind) = 0;
  virtual void Present(const MessageBoxText& box) = 0;
  // Lets the program run: the events pending now (ESC, the device's commands, repaints). It does
  // not wait for another: a job calls it between steps that have work to do.
  virtual void Pump() = 0;
};

}  // namespace mervo
