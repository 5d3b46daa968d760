// The Qt view of the dialog model.
#include "view.h"

#include <cstring>

#include <QAbstractSlider>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/clock.h"
#include "platform/root.h"
#include "platform/utf8.h"
#include "win/compstui.h"

namespace platform::user::qt {

namespace {

// The length is passed explicitly, so the text is copied code unit for code unit and need not end
// in a null.
QString ToQt(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// QString stores UTF-16 and size() counts UTF-16 units, so the buffer is reinterpreted as char16_t
// and copied without conversion.
std::u16string FromQt(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

// RECT's right and bottom edges are exclusive, so width is right minus left; left 10 and right 110
// give a width of 100.
QRect ToRect(const RECT& r) {
  return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Maps a scroll bar's action to the scroll code a bar sends.
int ScrollCode(int action) {
  // Every action not listed, including slider moves and drags, becomes SB_THUMBTRACK, and the
  // caller sends it with the slider's position.
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      return SB_LINEDOWN;
    case QAbstractSlider::SliderSingleStepSub:
      return SB_LINEUP;
    case QAbstractSlider::SliderPageStepAdd:
      return SB_PAGEDOWN;
    case QAbstractSlider::SliderPageStepSub:
      return SB_PAGEUP;
    case QAbstractSlider::SliderToMinimum:
      return SB_TOP;
    case QAbstractSlider::SliderToMaximum:
      return SB_BOTTOM;
    default:
      return SB_THUMBTRACK;
  }
}

// Mouse moves and clicks on a dialog's own area, as the dialog hears them.
class MouseToDialog : public QObject {
 public:
  MouseToDialog(HWND dialog, QObject* parent) : QObject(parent), dialog_(dialog) {}
  bool eventFilter(QObject* object, QEvent* event) override {
    // Only moves and button releases reach the dialog, so a click counts when the button comes up;
    // presses and all other events pass through untouched.
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonRelease) {
      // Coordinates are relative to the page the filter sits on, and owner-drawn pictures let the
      // mouse through, so moves over them arrive here too.
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      if (event->type() == QEvent::MouseMove)
        MouseMove(dialog_, at.x(), at.y());
      else
        MouseClick(dialog_, at.x(), at.y());
      // The cursor is read after the dialog has handled the move or click, so it reflects that
      // handling; the two listed ids get the hand and wait shapes, and any other id gets the
      // arrow.
      const int cursor = CurrentCursorId();
      static_cast<QWidget*>(object)->setCursor(cursor == 32649   ? Qt::PointingHandCursor
                                               : cursor == 32514 ? Qt::WaitCursor
                                                                 : Qt::ArrowCursor);
    }
    // Returning false lets Qt deliver the event as usual, because the filter only listens.
    return false;
  }

 private:
  HWND dialog_;
};

}  // namespace

// Holds every widget the view built, keyed by its window; the tabs, stacks and buttonRows maps
// hold entries only for a sheet's frame, keyed by the frame window.
struct View::State {
  std::map<HWND, QWidget*> widgets;
  // A sheet's frame: its tabs and the stack its pages sit in.
  std::map<HWND, QTabBar*> tabs;
  std::map<HWND, QStackedWidget*> stacks;
  // When a dialog has a row here, Build adds its push buttons to the row and leaves every one of
  // its controls to be sized by Qt, not placed at its model rectangle.
  std::map<HWND, QHBoxLayout*> buttonRows;
  // A dialog's focus requests the view has carried out (WindowInfo::focusRequests).
  std::map<HWND, unsigned> focusMoves;
  // True only while Update writes into widgets, so the scroll bar and tab handlers ignore the
  // changes it makes instead of sending them back to the model.
  bool updating = false;
};

namespace {

// An open-file dialog on screen: the model's filters and folder; the chosen host path.
std::u16string AskForFile(const FileDialogRequest& request) {
  // Each filter becomes "name (patterns)" with semicolons turned into spaces, the separator
  // QFileDialog expects; "Text" with "*.txt;*.log" gives "Text (*.txt *.log)".
  QStringList filters;
  for (const auto& [name, patterns] : request.filters)
    filters << QStringLiteral("%1 (%2)").arg(ToQt(name), ToQt(patterns).replace(u';', u' '));
  QFileDialog dialog(nullptr, ToQt(request.title));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(filters);
  // An index outside the list leaves Qt's own choice of filter.
  if (request.filterIndex >= 0 && request.filterIndex < filters.size())
    dialog.selectNameFilter(filters[request.filterIndex]);
  const std::string folder = platform::HostPath(platform::Utf8(request.initialDir));
  // When the initial folder maps to no host path, the dialog opens in its default directory.
  if (!folder.empty()) dialog.setDirectory(QString::fromStdString(folder));
  // A cancelled dialog, or one with nothing selected, returns an empty string.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return FromQt(dialog.selectedFiles().first());
}

}  // namespace

// From here on, every change the model reports rebuilds or refreshes that window's widget through
// Update.
View::View() : state_(std::make_unique<State>()) {
  SetChangeObserver([this](HWND window) { Update(window); });
  SetFileDialogHook(AskForFile);
}

View::~View() {
  // The hooks are cleared first, so no callback can reach a view that is being destroyed.
  SetChangeObserver(nullptr);
  SetFileDialogHook(nullptr);
  // Only widgets without a Qt parent are deleted here; children, and pages that their stack
  // adopted, go with their parent.
  for (auto& [window, widget] : state_->widgets)
    if (!widget->parentWidget()) delete widget;
}

// One pass always handles pending events; with waitMs of zero or less the call returns after that
// pass.
void View::Pump(int waitMs) {
  QApplication::processEvents(QEventLoop::AllEvents);
  if (waitMs <= 0) return;
  // The wait ends on the platform clock. Its wake-up timer may fire inside any call here (or
  // inside a wait that an event handler runs) when the process runs late; a timer that has
  // fired is started again, so the wait never outlives its time for want of an event.
  const platform::Deadline deadline = platform::Deadline::After(DWORD(waitMs));
  // The timer does nothing on firing; it only wakes WaitForMoreEvents so the loop can check the
  // deadline.
  QTimer wake;
  wake.setSingleShot(true);
  while (!deadline.Passed()) {
    // Started only when idle: with 50 ms, an event at 30 ms leaves the running timer alone, while
    // a timer that has fired early gets the remaining time again.
    if (!wake.isActive()) wake.start(deadline.PollTimeoutMs());
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

QWidget* View::WidgetOf(HWND window) const {
  auto it = state_->widgets.find(window);
  return it == state_->widgets.end() ? nullptr : it->second;
}

// Null when the dialog has no control with that id or the control has no widget yet.
QWidget* View::ControlWidget(HWND dialog, int id) const {
  HWND control = GetDlgItem(dialog, id);
  return control ? WidgetOf(control) : nullptr;
}

// Non-control windows fall into three cases: a page (a dialog whose parent is a sheet frame), a
// plain dialog, and any other window, which is built as a sheet frame.
void View::Build(HWND window) {
  const WindowInfo info = DescribeWindow(window);
  QWidget* parentWidget = info.parent ? WidgetOf(info.parent) : nullptr;
  QWidget* widget = nullptr;
  if (info.isControl) {
    // Nothing is recorded for a control whose dialog has no widget yet; Update builds it later
    // through its dialog's children.
    if (!parentWidget) return;
    const ControlState s = ReadControlWindow(window);
    const HWND dialog = info.parent;
    const int id = s.id;
    switch (s.kind) {
      case ControlKind::Static: {
        // A static control shows its text as written (a printer's or a document's name too),
        // never as markup.
        auto* label = new QLabel(parentWidget);
        label->setTextFormat(Qt::PlainText);
        widget = label;
        break;
      }
      case ControlKind::GroupBox:
        widget = new QGroupBox(parentWidget);
        break;
      case ControlKind::OwnerDrawStatic:
      case ControlKind::OwnerDrawButton: {
        // Shows the pixels the dialog draws; the mouse goes to the dialog.
        auto* picture = new QLabel(parentWidget);
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        widget = picture;
        break;
      }
      case ControlKind::PushButton:
      case ControlKind::DefPushButton: {
        auto* button = new QPushButton(parentWidget);
        // The handlers capture the dialog and control id, not the widget, so the model finds the
        // control by id.
        QObject::connect(button, &QPushButton::clicked, [dialog, id] { Click(dialog, id); });
        widget = button;
        if (auto row = state_->buttonRows.find(dialog); row != state_->buttonRows.end())
          row->second->addWidget(button);
        break;
      }
      case ControlKind::CheckBox: {
        auto* box = new QCheckBox(parentWidget);
        QObject::connect(box, &QCheckBox::clicked, [dialog, id] { Click(dialog, id); });
        widget = box;
        break;
      }
      case ControlKind::RadioButton: {
        auto* radio = new QRadioButton(parentWidget);
        // Qt's exclusivity is off because the model decides which radio is checked and Update
        // copies that state.
        radio->setAutoExclusive(false);
        QObject::connect(radio, &QRadioButton::clicked, [dialog, id] { Click(dialog, id); });
        widget = radio;
        break;
      }
      case ControlKind::Edit: {
        auto* edit = new QLineEdit(parentWidget);
        edit->setReadOnly(s.readOnly);
        // textEdited fires only for typing, not for the setText that Update does, so the model's
        // own text is not echoed back.
        QObject::connect(edit, &QLineEdit::textEdited, [dialog, id](const QString& text) {
          ReplaceText(dialog, id, FromQt(text));
        });
        QObject::connect(edit, &QLineEdit::editingFinished,
                         [dialog, id] { LeaveField(dialog, id); });
        widget = edit;
        break;
      }
      case ControlKind::DropDownList: {
        auto* combo = new QComboBox(parentWidget);
        // activated fires only for a person's choice, not for setCurrentIndex during Update.
        QObject::connect(combo, &QComboBox::activated,
                         [dialog, id](int index) { Choose(dialog, id, index); });
        widget = combo;
        break;
      }
      case ControlKind::ListBox: {
        auto* list = new QListWidget(parentWidget);
        QObject::connect(
            list, &QListWidget::itemClicked,
            [dialog, id, list](QListWidgetItem* item) { Choose(dialog, id, list->row(item)); });
        widget = list;
        break;
      }
      case ControlKind::UpDown: {
        auto* box = new QWidget(parentWidget);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The first arrow points up and spins by +1, the second points down and spins by -1.
        for (int delta : {1, -1}) {
          auto* arrow = new QToolButton(box);
          arrow->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
          arrow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
          QObject::connect(arrow, &QToolButton::clicked,
                           [dialog, id, delta] { Spin(dialog, id, delta); });
          column->addWidget(arrow);
        }
        widget = box;
        break;
      }
      case ControlKind::HScrollBar: {
        auto* bar = new QScrollBar(Qt::Horizontal, parentWidget);
        bar->setSingleStep(1);
        // The steps are fixed at 1 and 10, whatever range the model sets.
        bar->setPageStep(10);
        QObject::connect(bar, &QScrollBar::actionTriggered,
                         [this, dialog, id, bar, window](int action) {
                           if (state_->updating) return;
                           // At this point Qt has moved the slider position by the action but not
                           // its value, so the model receives the proposed position.
                           Scroll(dialog, id, ScrollCode(action), bar->sliderPosition());
                           // The bar is then set back to the position the model kept, so it shows
                           // only what the dialog accepted.
                           bar->setSliderPosition(ReadControlWindow(window).position);
                         });
        widget = bar;
        break;
      }
    }
    widget->setObjectName(QStringLiteral("control-%1").arg(id));
    // Controls of a sheet frame are sized by its button row; all others sit at the model's pixel
    // rectangle.
    if (!state_->buttonRows.count(dialog)) widget->setGeometry(ToRect(info.pixels));
    widget->show();  // a child added to a shown dialog stays hidden until asked
  } else if (info.isDialog && parentWidget && state_->stacks.count(info.parent)) {
    // A page of a sheet.
    widget = new QWidget();
    widget->setMouseTracking(true);
    // The filter is a child of the page, so it is deleted with it.
    widget->installEventFilter(new MouseToDialog(window, widget));
    widget->setObjectName(QStringLiteral("page-%1").arg(info.templateId));
    widget->setFixedSize(ToRect(info.pixels).size());
    state_->stacks[info.parent]->addWidget(widget);
  } else if (info.isDialog) {
    auto* dialog = new QDialog(parentWidget);
    dialog->setObjectName(QStringLiteral("dialog-%1").arg(info.templateId));
    dialog->setFixedSize(ToRect(info.pixels).size());
    // Escape or the close button rejects the dialog, which ends it in the model with IDCANCEL.
    QObject::connect(dialog, &QDialog::rejected, [window] { EndDialog(window, IDCANCEL); });
    widget = dialog;
  } else {
    // A sheet's frame: tabs, the page area and the button row.
    auto* dialog = new QDialog(parentWidget);
    dialog->setObjectName(QStringLiteral("sheet"));
    auto* column = new QVBoxLayout(dialog);
    auto* tabs = new QTabBar(dialog);
    auto* stack = new QStackedWidget(dialog);
    auto* row = new QHBoxLayout();
    // The stretch goes in before any button, so buttons added later line up on the right.
    row->addStretch(1);
    column->addWidget(tabs);
    column->addWidget(stack);
    column->addLayout(row);
    // The click only asks the sheet to change page; Update then shows the tab and page the model
    // chose. An index below zero means a click outside every tab.
    QObject::connect(tabs, &QTabBar::tabBarClicked, [this, window](int index) {
      if (state_->updating || index < 0) return;
      SendMessageW(window, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
      Update(window);
    });
    QObject::connect(dialog, &QDialog::rejected,
                     [window] { SendMessageW(window, WM_CLOSE, 0, 0); });
    state_->tabs[window] = tabs;
    state_->stacks[window] = stack;
    state_->buttonRows[window] = row;
    widget = dialog;
  }
  state_->widgets[window] = widget;
}

void View::Update(HWND window) {
  const WindowInfo info = DescribeWindow(window);
  auto it = state_->widgets.find(window);
  // A window that no longer exists loses every map entry, is hidden at once and is deleted later,
  // because this may run inside one of that widget's own signal handlers.
  if (!info.exists) {
    if (it != state_->widgets.end()) {
      QWidget* widget = it->second;
      state_->widgets.erase(it);
      state_->tabs.erase(window);
      state_->stacks.erase(window);
      state_->buttonRows.erase(window);
      state_->focusMoves.erase(window);
      widget->hide();
      widget->deleteLater();
    }
    return;
  }
  if (it == state_->widgets.end()) {
    Build(window);
    it = state_->widgets.find(window);
    // Build made nothing, as for a control whose dialog has no widget.
    if (it == state_->widgets.end()) return;
    // Controls made before their dialog was shown.
    for (HWND child : info.children)
      if (!WidgetOf(child)) Update(child);
    it = state_->widgets.find(window);
  }
  QWidget* widget = it->second;
  state_->updating = true;
  if (info.isControl) {
    const ControlState s = ReadControlWindow(window);
    const QString text = ToQt(s.text);
    widget->setEnabled(s.enabled);
    widget->setVisible(s.shown);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      if (s.kind == ControlKind::OwnerDrawButton || s.kind == ControlKind::OwnerDrawStatic) {
        int width = 0, height = 0;
        const std::vector<std::uint32_t> pixels = ReadPixels(window, &width, &height);
        QImage image(width, height, QImage::Format_RGB32);
        // The pixels arrive row by row with width values per row and are copied one scanline at a
        // time, since a QImage may pad its rows; width 3 copies 12 bytes from pixels[y*3].
        for (int y = 0; y < height; ++y)
          std::memcpy(image.scanLine(y), pixels.data() + static_cast<std::size_t>(y) * width,
                      static_cast<std::size_t>(width) * 4);
        label->setPixmap(QPixmap::fromImage(image));
      } else {
        label->setText(text);
      }
    }
    if (auto* group = qobject_cast<QGroupBox*>(widget)) group->setTitle(text);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      button->setText(text);
      // Plain push buttons are not checkable, so their check state is never set.
      if (button->isCheckable() || qobject_cast<QCheckBox*>(widget) ||
          qobject_cast<QRadioButton*>(widget))
        button->setChecked(s.check != 0);
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      // A limit of zero or less leaves the maximum length unchanged.
      if (s.limit > 0) edit->setMaxLength(s.limit);
      // Only different text is written, since setText moves the cursor to the end and clears undo
      // while a person types.
      if (edit->text() != text) edit->setText(text);
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      // The items are rebuilt on every update; a selection of -1 leaves no current item.
      combo->clear();
      for (const auto& item : s.items) combo->addItem(ToQt(item));
      combo->setCurrentIndex(s.selection);
    }
    if (auto* list = qobject_cast<QListWidget*>(widget)) {
      list->clear();
      for (const auto& item : s.items) list->addItem(ToQt(item));
      list->setCurrentRow(s.selection);
    }
    if (auto* bar = qobject_cast<QScrollBar*>(widget)) {
      bar->setRange(s.rangeMin, s.rangeMax);
      bar->setValue(s.position);
    }
  } else {
    if (auto* dialog = qobject_cast<QDialog*>(widget)) dialog->setWindowTitle(ToQt(info.caption));
    if (auto tabs = state_->tabs.find(window); tabs != state_->tabs.end()) {
      QTabBar* bar = tabs->second;
      while (bar->count() > static_cast<int>(info.tabs.size())) bar->removeTab(bar->count() - 1);
      for (std::size_t i = 0; i < info.tabs.size(); ++i) {
        if (static_cast<int>(i) < bar->count())
          bar->setTabText(static_cast<int>(i), ToQt(info.tabs[i]));
        else
          bar->addTab(ToQt(info.tabs[i]));
      }
      // The tab whose page matches the current page is selected; a null current page selects none.
      HWND current = reinterpret_cast<HWND>(SendMessageW(window, PSM_GETCURRENTPAGEHWND, 0, 0));
      for (std::size_t i = 0; i < info.tabs.size(); ++i)
        if (reinterpret_cast<HWND>(SendMessageW(window, PSM_INDEXTOHWND, i, 0)) == current &&
            current)
          bar->setCurrentIndex(static_cast<int>(i));
      if (QWidget* page = WidgetOf(current)) state_->stacks[window]->setCurrentWidget(page);
    } else if (info.parent && state_->stacks.count(info.parent)) {
      // A page that turns visible becomes the stack's current widget, then the frame is refreshed
      // so its tabs follow.
      if (info.shown) state_->stacks[info.parent]->setCurrentWidget(widget);
      Update(info.parent);
    }
    // Pages are never shown or hidden directly; their stack decides which one is visible.
    if (!info.parent || !state_->stacks.count(info.parent)) widget->setVisible(info.shown);
    // The control SetFocus named, once for each call: a person moves the focus on from there
    // (a hidden dialog gives it to that control when it is shown).
    unsigned& moves = state_->focusMoves[window];
    // Focus is set once per new request count and only when the widget exists; otherwise it is
    // tried again on the next update. With 2 requests and 1 recorded, focus moves and 2 is stored.
    if (info.focus && info.focusRequests != moves) {
      if (QWidget* focus = WidgetOf(info.focus)) {
        focus->setFocus(Qt::OtherFocusReason);
        moves = info.focusRequests;
      }
    }
  }
  // Cleared at the end so that later signals from a person's changes reach the model again.
  state_->updating = false;
}

}  // namespace platform::user::qt
