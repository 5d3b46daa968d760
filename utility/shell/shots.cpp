#include "shots.h"

#include <QDir>
#include <cstdlib>
#include <QWidget>

namespace mervo {

void WriteShot(QWidget* form, const char* name) {
  const char* dir = std::getenv("MERVO_SHOTS");
  if (!dir || !*dir) return;
  QDir().mkpath(dir);
  form->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

}  // namespace mervo
