#include "message_presenter.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "logo_form.h"
#include "settings_form.h"
#include "status_form.h"
#include "trace.h"

namespace mervo {

namespace {

struct OpenBox {
  QPointer<QMessageBox> box;
  int answerOnExit;
};

std::vector<OpenBox>& OpenBoxes() {
  static std::vector<OpenBox> boxes;
  return boxes;
}

class QtPresenter : public MessagePresenter {
 public:
  void Present(QWidget* owner, const MessageBoxText& box) override {
    // The trace keeps every box's text. An unattended run (MERVO_ANSWER set, as for the Yes/No
    // questions) and a program that is ending take each box as read at once.
    Trace("box " + box.text);
    const char* answer = std::getenv("MERVO_ANSWER");
    const TLogoForm* logo = LogoForm();
    if ((answer && *answer) || (logo && logo->Ending())) return;
    const auto icon = box.style == kStyleError     ? QMessageBox::Critical
                      : box.style == kStyleWarning ? QMessageBox::Warning
                                                   : QMessageBox::Information;
    QMessageBox message(icon, QString::fromUtf8(box.caption.c_str()),
                        QString::fromUtf8(box.text.c_str()), QMessageBox::Ok, BoxOwner(owner));
    message.setWindowModality(Qt::ApplicationModal);
    ExecBox(message, QMessageBox::Ok);
  }
};

// The widest a box's text may be where it holds a run without a space (a long path) that a
// label cannot wrap: well inside the screen's free area, with room for the icon, the margins
// and the window manager's frame.
int LongTextWidth(const QRect& area) {
  return std::max(200, std::min(600, area.width() - 240));
}

// A box whose text holds a run without a space wider than a box may be (a long folder name)
// shows its text in a read-only view of the label's look instead of the label: the text wraps at
// its spaces and, where a run is still too wide, anywhere, so that the box stays inside the
// screen and every character of the path can be read and selected and copied whole. A text
// taller than the screen leaves scrolls. A box with no such run keeps its label, as it was.
void FitLongTextToScreen(QMessageBox& box) {
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!label || !grid || label->text().isEmpty()) return;
  const QString text = label->text();
  QScreen* screen = box.screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const int width = LongTextWidth(area);
  const QFontMetrics metrics(label->font());
  int widest = 0;
  for (const QString& run :
       text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
    widest = std::max(widest, metrics.horizontalAdvance(run));
  if (widest <= width) return;

  auto* view = new QTextEdit(&box);
  view->setObjectName(QStringLiteral("mfp_msgbox_text"));
  view->setFont(label->font());
  view->setReadOnly(true);
  view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view->setFocusPolicy(Qt::ClickFocus);  // the box's button keeps the focus it is given
  view->setFrameShape(QFrame::NoFrame);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setLineWrapMode(QTextEdit::FixedPixelWidth);
  view->setLineWrapColumnOrWidth(width);
  view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // The box's own background shows through, and the text has the label's colour.
  QPalette palette = view->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, label->palette().color(QPalette::WindowText));
  view->setPalette(palette);
  view->viewport()->setAutoFillBackground(false);
  view->document()->setDocumentMargin(0);
  view->setPlainText(text);
  view->document()->setTextWidth(width);
  const int height = static_cast<int>(std::ceil(view->document()->size().height()));
  const int tallest = std::max(100, area.height() - 240);
  if (height > tallest) {
    view->setFixedSize(width + view->verticalScrollBar()->sizeHint().width(), tallest);
  } else {
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFixedSize(width, height);
  }
  grid->replaceWidget(label, view);
  label->hide();
}

std::unique_ptr<MessagePresenter>& Slot() {
  static std::unique_ptr<MessagePresenter> presenter = std::make_unique<QtPresenter>();
  return presenter;
}

}  // namespace

int ExecBox(QMessageBox& box, int answerOnExit) {
  FitLongTextToScreen(box);
  OpenBoxes().push_back({&box, answerOnExit});
  const int result = box.exec();
  std::erase_if(OpenBoxes(), [&](const OpenBox& open) { return open.box == &box || !open.box; });
  return result;
}

void AnswerOpenBoxes() {
  // A copy: a box's answer may run code that opens or closes others.
  const std::vector<OpenBox> open = OpenBoxes();
  for (const OpenBox& o : open) {
    if (o.box) o.box->done(o.answerOnExit);
  }
  Presenter().CloseAll();
}

std::optional<bool> AnswerWithoutAsking() {
  const char* preset = std::getenv("MERVO_ANSWER");
  if (preset && (std::strcmp(preset, "yes") == 0 || std::strcmp(preset, "no") == 0))
    return std::strcmp(preset, "yes") == 0;
  const TLogoForm* logo = LogoForm();
  if (logo && logo->Ending()) return false;
  return std::nullopt;
}

bool AskWarningQuestion(QWidget* owner, const std::string& caption, const std::string& text) {
  const std::optional<bool> preset = AnswerWithoutAsking();
  bool yes = preset.value_or(false);
  if (!preset) {
    QMessageBox question(QMessageBox::Warning, QString::fromUtf8(caption.c_str()),
                         QString::fromUtf8(text.c_str()), QMessageBox::Yes | QMessageBox::No,
                         BoxOwner(owner));
    question.setWindowModality(Qt::ApplicationModal);
    Trace("ask " + text);
    yes = ExecBox(question, QMessageBox::No) == QMessageBox::Yes;
  }
  Trace("answer " + text + (yes ? " yes" : " no"));
  return yes;
}

bool RaiseOpenBoxes() {
  bool raised = false;
  for (const OpenBox& o : OpenBoxes()) {
    if (!o.box) continue;
    o.box->raise();
    o.box->activateWindow();
    raised = true;
  }
  return raised;
}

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
