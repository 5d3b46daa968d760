#include "text_as_written.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>
#include <QWidget>

#include "elided_path_label.h"

namespace mervo {

namespace {

// Shows a watched widget's tool tip as written in place of Qt's own tip.
class ToolTipAsWritten : public QObject {
 public:
  static ToolTipAsWritten& Get() {
    static auto* filter = new ToolTipAsWritten;  // lives as long as the program
    return *filter;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->toolTip().isEmpty()) return false;
    ShowToolTipAsWritten(static_cast<QHelpEvent*>(event)->globalPos(), widget->toolTip(), widget);
    return true;
  }
};

}  // namespace

void ShowToolTipAsWritten(const QPoint& at, const QString& text, QWidget* widget) {
  const QScreen* screen = QGuiApplication::screenAt(at);
  if (!screen && widget) screen = widget->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // A tip of plain text is taken for markup where it looks like it: it is given as markup that
  // keeps the text as written, each line break too.
  const QString lines =
      WrapToWidth(text, QToolTip::font(), ToolTipWidth(screen->availableGeometry()));
  QToolTip::showText(at, "<p style='white-space:pre'>" + lines.toHtmlEscaped() + "</p>", widget);
}

void KeepToolTipAsWritten(QWidget* widget) {
  widget->installEventFilter(&ToolTipAsWritten::Get());
}

}  // namespace mervo
