// The receiving end of WM_DEVICE_COMMAND on the settings form: what each command posted by the
// polling thread does, and when it is refused.
#include <string>

#include "button_report.h"
#include "logo_form.h"
#include "settings_form.h"
#include "status_form.h"
#include "trace.h"
#include "ui_texts.h"
#include "win/winuser.h"
#include "text_ids.h"

namespace mervo {

// FindWindowA searches top-level windows by class name and title, so any such window counts as a
// running job, whichever process made it.
bool TMainForm::JobWindowExists() const {
  return FindWindowA("TStatusForm", "Mervo") != nullptr;
}

void TMainForm::HandleDeviceCommand(WPARAM wParam, LPARAM lParam) {
  Trace("command " + std::to_string(lParam) + " " + std::to_string(wParam));
  // Treats a null form as not visible.
  const auto visible = [](QWidget* w) { return w && w->isVisible(); };
  switch (lParam) {
    case dcExit:
      if (logo_) logo_->Exit1Click();
      return;
    case dcScanToEntry: {
      // Scan-to is refused while a job window exists, while the edit or setup form is showing, or
      // while this form is open; each refusal is logged in JobCalls and the trace.
      if (JobWindowExists() || visible(logo_ ? logo_->EditApForm : nullptr) ||
          visible(logo_ ? logo_->SetupForm : nullptr) || isVisible()) {
        JobCalls.push_back("refused scan-to " + std::to_string(wParam));
        Trace("refused scan-to " + std::to_string(wParam));
        return;
      }
      // An LCD line with no entry behind it selects nothing: the job then takes the default
      // settings and folder.
      FuncCombox->setCurrentIndex(
          wParam < static_cast<WPARAM>(FuncCombox->count()) ? static_cast<int>(wParam) : -1);
      RunScanToJob();
      return;
    }
    case dcShowConfiguration:
      // Configuration is refused on the same grounds, except that the edit and setup forms do not
      // block it.
      if (JobWindowExists() || isVisible()) {
        JobCalls.emplace_back("refused configuration");
        return;
      }
      if (logo_) logo_->FLaunchOrigin = 2;
      FuncCombox->setVisible(true);
      FuncComboxChange(nullptr);
      SettingPageControl->setTabVisible(SettingPageControl->indexOf(ApTabSheet), true);
      if (logo_) logo_->FConfigMode = 1;
      JobCalls.push_back("configuration " + std::to_string(FuncCombox->currentIndex()));
      // exec runs a nested loop until the form closes; commands posted meanwhile are handled
      // there, and the isVisible checks refuse scan-to and configuration while it is open.
      exec();
      return;
    case dcCancelJob:
      // Only the job window's cancel flag is raised here; JobCalls records whether a job window
      // was found.
      if (TStatusForm* job = JobWindow()) job->FCancelled = 1;
      JobCalls.emplace_back(JobWindow() ? "cancel" : "cancel without job");
      return;
    case dcLaunchEntry:
      FuncCombox->setCurrentIndex(static_cast<int>(wParam));
      LaunchTargetApplication();
      return;
    case dcFaxSentNotice:
    case dcFaxReceivedNotice:
      // A fax notice is shown only while fax notices are turned on: an information balloon with no
      // title, lasting 5 seconds.
      if (logo_ && logo_->FFaxNotify) {
        logo_->CoolTrayIcon1->ShowBalloonHint(
            "",
            QString::fromUtf8(LoadUiString(lParam == dcFaxSentNotice ? text::kFaxPagesSent
                                                                     : text::kFaxPagesReceived)
                                  .c_str()),
            1, 5);
      }
      return;
    // Unknown commands are ignored.
    default:
      return;
  }
}

}  // namespace mervo
