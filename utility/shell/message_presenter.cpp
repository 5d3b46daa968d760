#include "message_presenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "box_placement.h"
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

// The program's window the person was last in: the last shown or activated of its windows
// (message boxes, tool tips and menus aside), and the frame it had then or when it was hidden.
// A window about to open asks for the last one other than itself: its own show comes first.
class ShownWindows : public QObject {
 public:
  static ShownWindows& Get() {
    static auto* watcher = new ShownWindows;  // lives as long as the program
    return *watcher;
  }
  // The last such window but `except`; null when it is gone (or none was seen).
  const QWidget* Last(const QWidget* except = nullptr) const {
    const Seen* seen = LastSeen(except);
    return seen ? seen->widget.data() : nullptr;
  }
  // The frame it has, or had when it was hidden or went.
  std::optional<QRect> LastFrame(const QWidget* except = nullptr) const {
    const Seen* seen = LastSeen(except);
    if (!seen) return std::nullopt;
    if (seen->widget) return seen->widget->frameGeometry();
    return seen->frame.isValid() ? std::optional<QRect>(seen->frame) : std::nullopt;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::WindowActivate)
      return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->isWindow() || qobject_cast<QMessageBox*>(widget) ||
        widget->windowType() == Qt::Popup || widget->windowType() == Qt::ToolTip)
      return false;
    const auto at =
        std::find_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.widget == widget; });
    if (type == QEvent::Hide) {
      if (at != seen_.end()) at->frame = widget->frameGeometry();
      return false;
    }
    if (at != seen_.end()) seen_.erase(at);
    seen_.insert(seen_.begin(), Seen{widget, widget->frameGeometry()});
    if (seen_.size() > kKept) seen_.pop_back();
    return false;
  }

 private:
  struct Seen {
    QPointer<QWidget> widget;  // null once it is gone
    QRect frame;
  };
  static constexpr std::size_t kKept = 8;

  const Seen* LastSeen(const QWidget* except) const {
    for (const Seen& seen : seen_) {
      if (!except || seen.widget != except) return &seen;
    }
    return nullptr;
  }

  std::vector<Seen> seen_;  // the last first, each window once
};

// The desktop's monitors as Qt sees them.
std::vector<Monitor> Monitors() {
  std::vector<Monitor> monitors;
  for (const QScreen* screen : QGuiApplication::screens())
    monitors.push_back({screen->geometry(), screen->availableGeometry()});
  return monitors;
}

// What `window` (a box, or a window placed as one) is opened for: its owner's window when
// shown, else the program's window the person was last in (the active one where none was
// watched), else the pointer.
BoxAnchor AnchorOf(const QWidget& window) {
  BoxAnchor anchor;
  anchor.pointer = QCursor::pos();
  const QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
  if (owner && owner->isVisible()) {
    anchor.window = owner->frameGeometry();
    return anchor;
  }
  const ShownWindows& shown = ShownWindows::Get();
  const QWidget* last = shown.Last(&window) ? shown.Last(&window) : QApplication::activeWindow();
  if (last && last != &window && last->isVisible())
    anchor.window = last->frameGeometry();
  else
    anchor.lastShown = shown.LastFrame(&window);
  return anchor;
}

// The free area of the monitor `box` opens on.
std::optional<QRect> BoxArea(const QMessageBox& box) {
  const std::vector<Monitor> monitors = Monitors();
  const int monitor = BoxMonitor(monitors, AnchorOf(box));
  if (monitor < 0) return std::nullopt;
  return monitors[monitor].available;
}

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
  const std::optional<QRect> monitorArea = BoxArea(box);
  if (!monitorArea) return;
  const QRect area = *monitorArea;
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

// The frame a window manager will put around a window that is not shown yet: the frame its
// owner's window has, else another shown window of the program has (none without a window
// manager), else a title bar and a thin border of the style's size. Qt knows a window's frame
// only once the window manager has framed it.
QMargins ExpectedFrame(const QWidget& window) {
  std::vector<const QWidget*> shown;
  if (const QWidget* owner = window.parentWidget()) shown.push_back(owner->window());
  for (const QWidget* w : QApplication::topLevelWidgets()) shown.push_back(w);
  for (const QWidget* w : shown) {
    if (w != &window && w->isVisible() && w->windowHandle() &&
        !(w->windowFlags() & Qt::FramelessWindowHint) && w->windowType() != Qt::Popup &&
        w->windowType() != Qt::ToolTip)
      return w->windowHandle()->frameMargins();
  }
  const int border = std::max(4, window.style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth));
  return QMargins(border, window.style()->pixelMetric(QStyle::PM_TitleBarHeight) + border, border,
                  border);
}

// Puts the window, framed by `frame`, where box_placement.h says. The place is given for the
// window's own window, as the window manager keeps it within its frame.
void Place(QWidget& window, const QMargins& frame) {
  const QRect placed = PlaceBoxFrame(window.size().grownBy(frame), Monitors(), AnchorOf(window));
  if (placed.isEmpty()) return;
  window.setGeometry(QRect(placed.topLeft() + QPoint(frame.left(), frame.top()), window.size()));
}

// Where a window opens, the first time it is shown. QDialog centres a window before it knows the
// frame, on its owner even when the owner is hidden (on another monitor, say), and clamps only
// the window's own part to the screen, so that a window manager that keeps a window where it
// was asked (icewm, twm) puts the title bar above the screen's top. The window is placed with the
// frame it is expected to have once Qt has given it its size, just before it is mapped, and
// placed again with the frame the window manager gave it when that differs. A later show puts it
// where it was when it was hidden, also where the person moved it: the window manager lets go of a
// hidden window at its frame's place (openbox), and Qt, which does not hear of that, would map it
// there again, higher by its title bar each time.
class FirstPlacement : public QObject {
 public:
  explicit FirstPlacement(QWidget& window) : QObject(&window), window_(window) {
    window_.winId();  // the window exists now, to be watched until it is shown
    window_.windowHandle()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    QWindow* handle = window_.windowHandle();
    if (watched != handle) return false;
    if (event->type() == QEvent::Show && !shown_) {
      shown_ = true;
      expected_ = ExpectedFrame(window_);
      Place(window_, expected_);
    } else if (event->type() == QEvent::Show && hidden_.isValid()) {
      // Asked for again even where Qt thinks it is: a window manager that let go of the window
      // at its hiding may have left it at its frame's place.
      window_.setGeometry(hidden_.translated(0, 1));
      window_.setGeometry(hidden_);
    } else if (event->type() == QEvent::Hide) {
      hidden_ = window_.geometry();
    } else if (event->type() == QEvent::Expose && !framed_ && handle->isExposed()) {
      framed_ = true;
      if (const QMargins frame = handle->frameMargins(); frame != expected_) Place(window_, frame);
    }
    return false;
  }

 private:
  QWidget& window_;
  QMargins expected_;    // the frame the window was placed with
  bool shown_ = false;   // placed at its first show
  bool framed_ = false;  // the frame the window manager gave was looked at
  QRect hidden_;         // where it was when last hidden
};

// The box's whole text as a standard message box copies it: the caption, the text and the
// buttons, each part under a line of dashes.
QString BoxCopyText(const QMessageBox& box) {
  const QString line = QStringLiteral("---------------------------\n");
  QString copied = line + box.windowTitle() + u'\n' + line + box.text() + u'\n' + line;
  for (const QAbstractButton* button : box.buttons()) {
    // Without the mnemonic's marker ("&&" stands for "&").
    QString name = button->text();
    name.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(u'&');
    copied += name.replace(u'\x01', u'&') + QStringLiteral("   ");
  }
  return copied + u'\n' + line;
}

// What ExecBox adds to a box beside its place: Ctrl+C, which copies the box's whole text
// wherever the focus is (a button, the view of a long text, none); a part selected in that view
// is copied as the view copies it.
class BoxHandling : public QObject {
 public:
  explicit BoxHandling(QMessageBox& box) : QObject(&box), box_(box) {
    box_.installEventFilter(this);
    if (auto* view = box_.findChild<QTextEdit*>(QStringLiteral("mfp_msgbox_text")))
      view->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) return false;
    if (auto* view = qobject_cast<QTextEdit*>(watched); view && view->textCursor().hasSelection())
      return false;
    QApplication::clipboard()->setText(BoxCopyText(box_));
    return true;
  }

 private:
  QMessageBox& box_;
};

std::unique_ptr<MessagePresenter>& Slot() {
  static std::unique_ptr<MessagePresenter> presenter = std::make_unique<QtPresenter>();
  return presenter;
}

}  // namespace

void WatchShownWindows() {
  static bool watching = false;
  if (watching || !qApp) return;
  qApp->installEventFilter(&ShownWindows::Get());
  watching = true;
}

int ExecBox(QMessageBox& box, int answerOnExit) {
  WatchShownWindows();
  // A box's text may name a person's folder or file: shown as written, every line break too,
  // also where it looks like markup ("<b>").
  box.setTextFormat(Qt::PlainText);
  FitLongTextToScreen(box);
  new FirstPlacement(box);
  new BoxHandling(box);
  OpenBoxes().push_back({&box, answerOnExit});
  const int result = box.exec();
  std::erase_if(OpenBoxes(), [&](const OpenBox& open) { return open.box == &box || !open.box; });
  return result;
}

void PlaceOnFirstShow(QWidget& window) {
  WatchShownWindows();
  new FirstPlacement(window);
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
