// Jobs of the settings form whose building comes after the page acquisition: until then each
// records the call it received (the copy job's printing and the scan-to job's saving and
// targets replace these).
#include <string>

#include "logo_form.h"
#include "main_form.h"

namespace mervo {

void TMainForm::RunScanToJob() {
  JobCalls.push_back("scan-to " + std::to_string(FuncCombox->currentIndex()));
}

void TMainForm::RunCopyJob() {
  JobCalls.push_back("copy " + std::to_string(logo_ ? logo_->FCopyMode : 0));
}

void TMainForm::LaunchTargetApplication() {
  JobCalls.push_back("launch " + std::to_string(FuncCombox->currentIndex()));
}

void TMainForm::FindMfpPrinter() {
  // The copy job's printer look-up fills the list; until it is built the list stays empty.
  cbPrinters->clear();
}

}  // namespace mervo
