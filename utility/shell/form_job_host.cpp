#include "form_job_host.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "logo_form.h"
#include "message_presenter.h"
#include "status_form.h"
#include "trace.h"
#include "text_ids.h"

namespace mervo {

namespace {

QString Utf8(const std::string& text) {
  return QString::fromUtf8(text.c_str());
}

}  // namespace

// Yes/No question: MERVO_ANSWER=yes|no answers it at once (and the trace notes the answer).
// Ending the program answers it No, whether it is open then or asked afterwards.
bool AskYesNo(QWidget* owner, int textId) {
  const std::optional<bool> preset = AnswerWithoutAsking();
  bool yes = preset.value_or(false);
  if (!preset) {
    QMessageBox question(QMessageBox::Question,
                         QString::fromUtf8(LoadUiString(text::kApplicationTitle).c_str()),
                         QString::fromUtf8(LoadUiString(textId).c_str()),
                         QMessageBox::Yes | QMessageBox::No, BoxOwner(owner));
    question.setDefaultButton(QMessageBox::Yes);
    // Modal to its owner's windows, as a box with an owner window is: the tray menu stays
    // usable (its Exit answers the question). The resident window takes no input while a job
    // asks (HoldResidentWindow).
    question.setWindowModality(Qt::WindowModal);
    Trace("ask " + std::to_string(textId));
    yes = ExecBox(question, QMessageBox::No) == QMessageBox::Yes;
  }
  Trace("answer " + std::to_string(textId) + (yes ? " yes" : " no"));
  return yes;
}

FormJobHost::FormJobHost(QWidget* owner, TLogoForm* logo) : owner_(owner), logo_(logo) {}

FormJobHost::~FormJobHost() = default;

// The progress window of the job's steps is the process's one (JobWindow): a step may run
// without a job of this host around it (the device's commands, the tests), and then shows
// nothing.

void FormJobHost::OpenProgress() {
  status_ = std::make_unique<TStatusForm>(owner_);
  status_->StatusText->hide();
  status_->SetStayOnTop(true);
  status_->ShowPainted();
}

void FormJobHost::ShowProgress() {
  if (TStatusForm* status = JobWindow()) {
    if (!status->isVisible()) {
      status->ShowPainted();
    } else {
      status->repaint();
    }
  }
}

// A modeless form's close hides it (the job shows it again for its next page). QWidget::close
// would not: the progress window's reject, which ESC reaches, keeps it open on purpose.
void FormJobHost::CloseProgress() {
  if (TStatusForm* status = JobWindow()) status->hide();
}

void FormJobHost::EndProgress() {
  status_.reset();
}

void FormJobHost::ProgressStatus(const std::string& line) {
  if (TStatusForm* status = JobWindow()) {
    status->StatusLabel->setText(Utf8(line));
    status->repaint();
  }
}

void FormJobHost::ProgressPath(const std::string& line) {
  if (TStatusForm* status = JobWindow()) {
    status->PathLbl->setText(Utf8(line));
    status->repaint();
  }
}

void FormJobHost::ProgressPercent(int percent) {
  if (TStatusForm* status = JobWindow()) status->ProgressBar1->setValue(percent);
}

void FormJobHost::RedrawProgress() {
  if (TStatusForm* status = JobWindow()) status->repaint();
}

bool FormJobHost::HasProgress() const {
  return JobWindow() != nullptr;
}

void FormJobHost::ProgressSeconds(const std::string& line) {
  if (TStatusForm* status = JobWindow()) {
    status->StatusText->setText(Utf8(line));
    status->StatusText->adjustSize();
    status->repaint();
  }
}

void FormJobHost::ProgressWarmUp(const std::string& title, const std::string& line,
                                 const std::string& seconds) {
  if (TStatusForm* status = JobWindow()) {
    status->setWindowTitle(Utf8(title));
    status->StatusLabel->setText(Utf8(line));
    status->StatusText->setText(Utf8(seconds));
    status->StatusText->adjustSize();
    status->SetStayOnTop(true);
    if (status->isVisible()) {
      status->repaint();
    } else {
      status->ShowPainted();
    }
  }
}

void FormJobHost::ProgressOnTop(bool on) {
  if (TStatusForm* status = JobWindow()) status->SetStayOnTop(on);
}

bool FormJobHost::CancelRequested() {
  TStatusForm* status = JobWindow();
  return status && status->FCancelled;
}

void FormJobHost::ClearCancel() {
  if (TStatusForm* status = JobWindow()) status->FCancelled = 0;
}

void FormJobHost::HoldResidentWindow(bool held) {
  if (logo_) logo_->setEnabled(!held);
}

bool FormJobHost::Ask(int textId) {
  return AskYesNo(owner_, textId);
}

void FormJobHost::Message(DeviceCode code, TextId text, bool isDeviceCode, MessageKind kind) {
  ShowDeviceMessage(owner_, code, text, isDeviceCode, kind);
}

void FormJobHost::Present(const MessageBoxText& box) {
  Presenter().Present(owner_, box);
}

void FormJobHost::Pump() {
  QCoreApplication::processEvents();
}

}  // namespace mervo
