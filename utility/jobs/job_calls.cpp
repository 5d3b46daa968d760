// The copy job and its printer look-up, built with the copy job's printing: until then the
// job records the call it received and the printer list stays empty.
#include <string>

#include "logo_form.h"
#include "main_form.h"

namespace mervo {

void TMainForm::RunCopyJob() {
  JobCalls.push_back("copy " + std::to_string(logo_ ? logo_->FCopyMode : 0));
}

void TMainForm::FindMfpPrinter() {
  // The copy job's printer look-up fills the list; until it is built the list stays empty.
  cbPrinters->clear();
}

}  // namespace mervo
