#include "message_presenter.h"

#include <QMessageBox>
#include <QPointer>
#include <cstdlib>
#include <vector>

#include "logo_form.h"
#include "settings_form.h"
#include "status_form.h"
#include "trace.h"

namespace mervo {

namespace {

class QtPresenter : public MessagePresenter {
 public:
  void Present(QWidget* owner, const MessageBoxText& box) override {
    // An unattended run (MERVO_ANSWER set, as for the Yes/No questions) takes each box as read
    // at once; the trace keeps its text.
    if (const char* answer = std::getenv("MERVO_ANSWER"); answer && *answer) {
      Trace("box " + box.text);
      return;
    }
    const auto icon = box.style == kStyleError     ? QMessageBox::Critical
                      : box.style == kStyleWarning ? QMessageBox::Warning
                                                   : QMessageBox::Information;
    QMessageBox message(icon, QString::fromUtf8(box.caption.c_str()),
                        QString::fromUtf8(box.text.c_str()), QMessageBox::Ok, BoxOwner(owner));
    message.setWindowModality(Qt::ApplicationModal);
    open_.push_back(&message);
    message.exec();
    std::erase_if(open_, [&](const QPointer<QMessageBox>& p) { return p == &message || !p; });
  }
  void CloseAll() override {
    for (auto& box : open_) {
      if (box) box->done(QMessageBox::Ok);
    }
  }

 private:
  std::vector<QPointer<QMessageBox>> open_;
};

std::unique_ptr<MessagePresenter>& Slot() {
  static std::unique_ptr<MessagePresenter> presenter = std::make_unique<QtPresenter>();
  return presenter;
}

}  // namespace

MessagePresenter& Presenter() {
  return *Slot();
}

void SetPresenter(std::unique_ptr<MessagePresenter> presenter) {
  Slot() = presenter ? std::move(presenter) : std::make_unique<QtPresenter>();
}

void ShowDeviceMessage(QWidget* owner, DeviceCode code, TextId textId, bool isDeviceCode,
                       MessageKind kind, const std::string& detail) {
  MessageBoxText box = ComposeDeviceMessage(code, textId, isDeviceCode, kind);
  if (!detail.empty()) box.text += " " + detail;
  if (box.shown) Presenter().Present(owner, box);
  // The border icons TMainForm saved go back on the resident window; setting window flags
  // hides a window in Qt, so a visible one is shown again and unchanged flags are left alone.
  if (TLogoForm* logo = LogoForm()) {
    if (logo->windowFlags() != logo->SavedBorderIcons) {
      const bool visible = logo->isVisible();
      logo->setWindowFlags(logo->SavedBorderIcons);
      if (visible) logo->show();
    }
    logo->repaint();
  }
}

}  // namespace mervo
