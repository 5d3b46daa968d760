#include "layout_steps.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace mervo {

void DrawFormSeparator(QWidget* form) {
  // A line on the canvas before the first paint leaves no trace on screen; Qt paints only in
  // paint events, so the step has nothing to draw.
  (void)form;
}

void ApplyStandardFont(QWidget* form) {
  QFont font = form->font();
  font.setPixelSize(11);
  form->setFont(font);
}

void ScaleFormToScreen(QWidget* form) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int width = screen ? screen->geometry().width() : 1;
  const double factor = width > 0 ? double(width) / double(width) : 1.0;
  form->resize(int(form->width() * factor), int(form->height() * factor));
}

}  // namespace mervo
