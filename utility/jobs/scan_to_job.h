// The scan-to job: the entry's settings from the program ini, pages from the feeder or the
// flatbed until the person stops, each saved as an image file or a PDF page in the entry's
// target folder. What the entry's target then receives is the caller's (the settings form hands
// the pages off).
#pragma once

#include <string>
#include <vector>

#include "page_job.h"

namespace mervo {

class DeviceSession;
class JobHost;

// The entry's settings as the program ini holds them: section <entry> names the target
// section ("DName") whose keys the job reads.
struct ScanToEntry {
  int entry = 0;
  int imageType = 0;  // 0 line art, 1 grey, 2 colour (anything else scans as line art)
  int scanSize = 0;
  int dpi = 150;
  int brightness = 0;  // tone curve levels
  int contrast = 0;
  int fileFormat = 0;   // 0 PDF, 1 BMP, 2 TIFF, 3 JPEG (line art: TIFF)
  bool single = false;  // one file per page
  std::string folder;   // target folder (Windows path)
};
ScanToEntry ReadScanToEntry(int entry);

// Why scans cannot go into a folder: made with every missing folder above it, private to the
// user, and written by this process. `error` 0: they can; else the errno of the make (`exists`
// false) or of the check that the folder there may be written.
struct ScanFolderRefusal {
  int error = 0;
  bool exists = false;
};
ScanFolderRefusal CheckScanFolder(const std::string& hostFolder);

struct ScanToPages {
  enum class End {
    NoFolder,  // the target folder could not be made or written: nothing scanned
    Done,      // the person stopped, the feeder ran empty, a page failed to scan, or a page of
               // a PDF batch could not be saved (the document ends with the pages before it,
               // its message shown); the pages before it are saved
    NotSaved,  // a page or the document could not be saved (its message shown, with where a
               // page on the disk is: kept without a name, named after a disk error, or in the
               // user's temporary folder): no hand-off
  };
  End end = End::Done;
  int pages = 0;                   // pages kept in files (named, or kept without a name)
  std::string firstFile;           // the first (or, one file per page, latest) file
  std::vector<std::string> files;  // the files a mail or office target receives
  bool single = false;
};

class ScanToJob {
 public:
  ScanToJob(DeviceSession& session, JobHost& host, PageJob& job)
      : session_(session), host_(host), job_(job) {}
  ScanToPages Run(const ScanToEntry& entry);

 private:
  // Whether sheets the job did not scan are left in the feeder.
  bool SheetsLeft();

  DeviceSession& session_;
  JobHost& host_;
  PageJob& job_;
  ScanToPages result_;
};

}  // namespace mervo
