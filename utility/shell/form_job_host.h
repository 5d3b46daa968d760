// The forms' answer to a job's JobHost: the progress window (TStatusForm, owned by the settings
// form), the utility's message boxes and questions, and the resident window held while a job
// scans.
#pragma once

#include <memory>

#include "job_host.h"

class QWidget;

namespace mervo {

class TLogoForm;
class TStatusForm;

// The Yes/No question with UI text `textId`; MERVO_ANSWER=yes|no answers it at once.
bool AskYesNo(QWidget* owner, int textId);

class FormJobHost : public JobHost {
 public:
  // `owner` is the settings form: it owns the progress window and the boxes.
  FormJobHost(QWidget* owner, TLogoForm* logo);
  ~FormJobHost() override;

  void OpenProgress() override;
  void ShowProgress() override;
  void CloseProgress() override;
  void EndProgress() override;
  void ProgressStatus(const std::string& line) override;
  void ProgressPath(const std::string& line) override;
  void ProgressPercent(int percent) override;
  void RedrawProgress() override;
  bool HasProgress() const override;
  void ProgressSeconds(const std::string& line) override;
  void ProgressWarmUp(const std::string& title, const std::string& status,
                      const std::string& seconds) override;
  void ProgressOnTop(bool on) override;
  bool CancelRequested() override;
  void ClearCancel() override;
  void HoldResidentWindow(bool held) override;
  bool Ask(int textId) override;
  void Message(DeviceCode code, TextId text, bool isDeviceCode, MessageKind kind) override;
  void Present(const MessageBoxText& box) override;
  void Pump() override;

 private:
  QWidget* owner_;
  TLogoForm* logo_;
  std::unique_ptr<TStatusForm> status_;
};

}  // namespace mervo
