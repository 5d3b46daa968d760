#include "status_form.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "layout_steps.h"
#include "logo_form.h"
#include "message_presenter.h"
#include "platform/clock.h"
#include "settings_form.h"
#include "ui_texts.h"
#include "window_link.h"
#include "text_ids.h"

namespace mervo {

namespace {

TStatusForm* gStatusForm = nullptr;

// How long a shown window may take to be mapped by the window system before the job goes on
// regardless (a window system that never maps it must not stop the job).
constexpr std::uint32_t kMapWaitMs = 5000;

QLabel* MakeLabel(QWidget* parent, int left, int top, int width, int height) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(left, top, width, height);
  return label;
}

}  // namespace

TStatusForm::TStatusForm(QWidget* owner) : QDialog(owner) {
  const QString title = QString::fromUtf8(LoadUiString(text::kApplicationTitle).c_str());
  setWindowTitle(title.isEmpty() ? QString("Mervo") : title);
  // Dialog border without border icons, client area 272 x 174, centred by the window system.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(272, 174);
  QFont base("MS Sans Serif");
  base.setPixelSize(11);
  setFont(base);
  Panel1 = new QWidget(this);
  Panel1->setGeometry(0, 0, 272, 174);
  PathLbl = new ElidedPathLabel(Panel1);
  PathLbl->setGeometry(16, 0, 241, 41);
  StatusLabel = MakeLabel(Panel1, 10, 40, 250, 33);
  StatusLabel->setAlignment(Qt::AlignCenter);
  QFont status = base;
  status.setPixelSize(13);
  StatusLabel->setFont(status);
  StatusLabel->setStyleSheet("color: black");
  StatusText = new QLabel(Panel1);
  StatusText->setTextFormat(Qt::PlainText);
  StatusText->move(104, 72);
  ProgressBar1 = new QProgressBar(Panel1);
  ProgressBar1->setGeometry(10, 89, 249, 23);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  CancelLbl = MakeLabel(Panel1, 88, 128, 129, 21);
  hwnd_ = RegisterFormWindow(this, "TStatusForm", windowTitle().toStdString(), false, &link_);
  gStatusForm = this;
  FormCreate();
}

TStatusForm::~TStatusForm() {
  if (gStatusForm == this) gStatusForm = nullptr;
  if (link_) link_->Detach();
  platform::user::DestroyWindowRecord(hwnd_);
}

void TStatusForm::FormCreate() {
  CancelLbl->setText(QString::fromUtf8(LoadUiString(text::kPressEscToCancel).c_str()));
  FCancelled = 0;
}

void TStatusForm::FormShow() {
  QWidget* form = JobWindow() ? static_cast<QWidget*>(JobWindow()) : this;
  DrawFormSeparator(form);
  ApplyStandardFont(form);
  ScaleFormToScreen(form);
}

void TStatusForm::FormKeyPress(char key) {
  if (key != 27) return;
  FCancelled = 1;
  if (TLogoForm* logo = LogoForm(); logo && logo->MainForm) logo->MainForm->FJobAborted = 1;
}

void TStatusForm::SetStayOnTop(bool on) {
  const Qt::WindowFlags flags =
      on ? windowFlags() | Qt::WindowStaysOnTopHint : windowFlags() & ~Qt::WindowStaysOnTopHint;
  if (flags == windowFlags()) return;
  if (QWindow* window = windowHandle()) {
    // A window that exists keeps its place on the screen: setting the widget's flags would
    // unmap it and map it again, blank until the event loop draws it.
    overrideWindowFlags(flags);
    window->setFlags(flags);
    return;
  }
  setWindowFlags(flags);
}

void TStatusForm::ShowPainted() {
  show();
  // Shown again for the next page where it was, also where the person moved it: a dialog not
  // moved by the program is centred on its owner at each show.
  setAttribute(Qt::WA_Moved);
  // The window system maps the window and asks for its contents through the event loop; until
  // then the person sees an empty frame. Run the loop (no input) until the window is exposed.
  QWindow* window = windowHandle();
  const platform::Deadline deadline = platform::Deadline::After(kMapWaitMs);
  while (window && !window->isExposed() && !deadline.Passed()) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (window->isExposed()) break;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) break;
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(std::clamp(deadline.PollTimeoutMs(), 1, 50));
    dispatcher->processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
  }
  repaint();
  // The drawing reaches the screen before the caller blocks.
  QGuiApplication::sync();
}

void TStatusForm::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  if (event->key() == Qt::Key_Escape) {
    FormKeyPress(27);
  } else if (text.size() == 1 && text[0].unicode() < 128) {
    FormKeyPress(static_cast<char>(text[0].unicode()));
  }
  event->accept();
}

void TStatusForm::showEvent(QShowEvent* event) {
  // It opens where the job's boxes open: on the monitor of the program's window the person was
  // last in, not centred on its owner, the settings form, which is hidden (where it is hidden
  // may be another monitor). Shown again, it stays where it is.
  if (!placed_) {
    placed_ = true;
    PlaceOnFirstShow(*this);
  }
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TStatusForm::reject() {
  // QDialog closes on ESC; the progress window only takes note of the request.
}

TStatusForm* JobWindow() {
  return gStatusForm;
}

QWidget* BoxOwner(QWidget* owner) {
  TStatusForm* status = JobWindow();
  return status && status->isVisible() ? status : owner;
}

}  // namespace mervo
