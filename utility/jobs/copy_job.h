// The copy job: pages scanned on the MFP, laid out one, two or four to a sheet, kept as
// numbered page files in a private folder of this run, then printed on the MFP's own printer
// with the copy's copies, collation and scale.
//
// The page files live in a fresh folder (mode 0700) inside the copy folder, so that a copy
// never replaces the user's own files of those names and leaves nothing behind: the folder
// goes on every way out of the job.
#pragma once

#include <functional>
#include <string>

#include "page_job.h"

namespace mervo {

class DeviceSession;
class JobHost;

// One copy layout's settings as the program ini holds them ([copy] <mode> the style, then
// section copy<mode><style>), with the printer found for it.
struct CopySettings {
  int mode = 0;   // pages to a sheet: 1, 2 or 4
  int style = 0;  // 0..2
  int imageType = 1;
  int scanSize = 0;
  int dpi = 150;
  int brightness = 0;  // tone curve levels
  int contrast = 0;
  int fileFormat = 3;
  bool collate = false;
  int copies = 1;   // 1..99
  int scale = 100;  // percent, 25..400
  std::u16string printer;
  bool ntFamily = true;
};
CopySettings ReadCopySettings(int mode);

struct CopyPages {
  int files = 0;  // page files saved (and printed unless the job was stopped)
};

class CopyJob {
 public:
  CopyJob(DeviceSession& session, JobHost& host, PageJob& job)
      : session_(session), host_(host), job_(job) {}
  CopyPages Run(const CopySettings& copy);

  // Told the run folder (host path) and the count of page files saved, before they print.
  std::function<void(const std::string& runFolder, int files)> PagesSaved;

 private:
  DeviceSession& session_;
  JobHost& host_;
  PageJob& job_;
};

}  // namespace mervo
