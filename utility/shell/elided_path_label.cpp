#include "elided_path_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace mervo {

ElidedPathLabel::ElidedPathLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(true);
}

bool ElidedPathLabel::Elided() const {
  const QRect room = contentsRect();
  const QRect needed =
      fontMetrics().boundingRect(room, int(alignment()) | Qt::TextWordWrap, text());
  return needed.width() > room.width() || needed.height() > room.height();
}

QString ElidedPathLabel::ShownText() const {
  if (!Elided()) return text();
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

bool ElidedPathLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    if (Elided()) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    } else {
      QToolTip::hideText();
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
  painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, ShownText());
}

}  // namespace mervo
