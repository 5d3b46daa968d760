/*
 * Shows a read-only line edit's text elided in the middle, and keeps the tool tip equal to the
 * text. ShownText and paintEvent both measure with TextRect, so the text that is measured is the
 * text that is painted.
 */
#include "elided_path_edit.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include "text_as_written.h"

namespace mervo {

ElidedPathEdit::ElidedPathEdit(QWidget* parent) : QLineEdit(parent) {
  setReadOnly(true);
  // The tip shows the whole path as written.
  KeepToolTipAsWritten(this);
  connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { setToolTip(text); });
}

// The style's contents rectangle, less any text margins set on the field.
QRect ElidedPathEdit::TextRect() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QMargins margins = textMargins();
  // The line edit's own inner margin of two pixels on each side.
  return style()
      ->subElementRect(QStyle::SE_LineEditContents, &option, this)
      .marginsRemoved(margins)
      .adjusted(2, 0, -2, 0);
}

QString ElidedPathEdit::ShownText() const {
  // Text that fits in the width is returned unchanged.
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, TextRect().width());
}

void ElidedPathEdit::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionFrame option;
  initStyleOption(&option);
  // QLineEdit's painting is replaced: only the panel and the text are drawn, with no cursor or
  // selection.
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, QPalette::Text));
  painter.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter, ShownText());
}

}  // namespace mervo
