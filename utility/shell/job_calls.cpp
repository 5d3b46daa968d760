// The copy face's printer look-up (the copy printing's).
#include <QString>

#include "copy_print.h"
#include "settings_form.h"

namespace mervo {

void TMainForm::FindMfpPrinter() {
  // One entry at most: when several printers match, the last one listed wins.
  cbPrinters->clear();
  const std::u16string name = ::mervo::FindMfpPrinter();
  if (name.empty()) return;
  cbPrinters->addItem(QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size())));
  cbPrinters->setCurrentIndex(0);
}

}  // namespace mervo
