// The copy job and its printer look-up. The job itself records the call it received until
// its scan loop is built; the printer look-up is the copy printing's.
#include <QString>
#include <string>

#include "copy_print.h"
#include "logo_form.h"
#include "main_form.h"

namespace mervo {

void TMainForm::RunCopyJob() {
  JobCalls.push_back("copy " + std::to_string(logo_ ? logo_->FCopyMode : 0));
}

void TMainForm::FindMfpPrinter() {
  // One entry at most: when several printers match, the last one listed wins.
  cbPrinters->clear();
  const std::u16string name = ::mervo::FindMfpPrinter();
  if (name.empty()) return;
  cbPrinters->addItem(QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size())));
  cbPrinters->setCurrentIndex(0);
}

}  // namespace mervo
