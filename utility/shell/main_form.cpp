#include "main_form.h"

#include <QDir>
#include <cstdlib>

namespace mervo {

void WriteShot(QWidget* form, const char* name) {
  const char* dir = std::getenv("MERVO_SHOTS");
  if (!dir || !*dir) return;
  QDir().mkpath(dir);
  form->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

}  // namespace mervo
