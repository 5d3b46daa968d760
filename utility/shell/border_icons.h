// The resident window shows no border icons while a job runs (it cannot be closed or
// minimised under the job); the job gives them back on every way out.
//
//   const Qt::WindowFlags saved = logo->windowFlags();
//   SetWindowFlagsKeepingShown(logo, WithoutBorderIcons(saved));
//   ...
//   SetWindowFlagsKeepingShown(logo, saved);
#pragma once

#include <QWidget>

namespace mervo {

inline Qt::WindowFlags WithoutBorderIcons(Qt::WindowFlags flags) {
  return flags & ~(Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint);
}

// Setting window flags hides a window in Qt: a visible one is shown again.
inline void SetWindowFlagsKeepingShown(QWidget* window, Qt::WindowFlags flags) {
  if (window->windowFlags() == flags) return;
  const bool visible = window->isVisible();
  window->setWindowFlags(flags);
  if (visible) window->show();
}

}  // namespace mervo
