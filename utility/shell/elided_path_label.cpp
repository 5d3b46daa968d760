/*
 * Paints a label's text normally when it fits and on one middle-elided line when it does not.
 * Elided measures the word-wrapped text against contentsRect, and both painting and the tool tip
 * branch on it. WrapToWidth and ToolTipWidth are free helpers for breaking a long tool-tip line to
 * a screen's width.
 */
#include "elided_path_label.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>

#include "text_as_written.h"

namespace mervo {

QString WrapToWidth(const QString& text, const QFont& font, int width) {
  QString wrapped;
  const QStringList paragraphs = text.split(u'\n');
  // Each paragraph is laid out on its own, and its "\n" is put back before every one but the
  // first.
  for (qsizetype p = 0; p < paragraphs.size(); ++p) {
    if (p) wrapped += u'\n';
    QTextLayout layout(paragraphs[p], font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      if (line.lineNumber()) wrapped += u'\n';
      // Lines are cut by textStart and textLength, so no character is lost and spaces stay at line
      // ends.
      wrapped += paragraphs[p].mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
  }
  return wrapped;
}

int ToolTipWidth(const QRect& area) {
  // Clamped to 200..600: a 1000-pixel area gives 600, 500 gives 420, and 250 gives 200.
  return std::max(200, std::min(600, area.width() - 80));
}

ElidedPathLabel::ElidedPathLabel(QWidget* parent) : QLabel(parent) {
  // A folder's name may hold what looks like markup ("<b>"): it is shown as written.
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
}

bool ElidedPathLabel::Elided() const {
  const QRect room = contentsRect();
  // Measured with word wrap at the label's own alignment: elided when either the width or the
  // height is exceeded.
  const QRect needed =
      fontMetrics().boundingRect(room, int(alignment()) | Qt::TextWordWrap, text());
  return needed.width() > room.width() || needed.height() > room.height();
}

QString ElidedPathLabel::ShownText() const {
  if (!Elided()) return text();
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

bool ElidedPathLabel::event(QEvent* event) {
  // Only a label with no tool tip of its own gets this one.
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    if (Elided()) {
      // The whole line, as written, in lines that fit the screen.
      ShowToolTipAsWritten(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    } else {
      QToolTip::hideText();
      // A tip that fits is hidden; returning true keeps QLabel from showing one.
      event->ignore();
    }
    return true;
  }
  return QLabel::event(event);
}

void ElidedPathLabel::paintEvent(QPaintEvent* event) {
  if (!Elided()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  // The elided line is always drawn left-aligned and vertically centred, whatever the label's
  // alignment.
  painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, ShownText());
}

}  // namespace mervo
