// What one scan-to or copy job carries between its steps: the page settings it read, the scan
// window it placed, the files it saved, and whether the person stopped it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "scan_settings.h"
#include "win/types.h"

namespace mervo {

struct PageJob {
  // Page settings, from the entry or the copy layout.
  int ScanDpi = 0;
  int ScanSizeIndex = 0;
  int ImageType = 0;
  int Brightness = 0;  // tone curve levels (LevelOfStep)
  int Contrast = 0;
  int FileFormat = 0;
  // The copy face: a page takes the highlight and shadow of the copy style (0..2; any other
  // index, text).
  bool CopyFace = false;
  int CopyStyle = 0;
  // A copy job scans: the full tone range is not forced.
  bool Copy = false;
  std::string TargetFolder;
  // Saving: the latest page file, the feeder batch's name stem, and the page files a person's
  // target receives (the mail entry, an entry with an office program).
  std::string LastSavedFile;
  std::string BatchStem;
  std::vector<std::string> Files;
  // Page files that a file or a link at their name made take a free name beside it (the name
  // taken and the name the file took), and a whole page file that no name could be given, kept
  // where it was written (host paths).
  struct SavedBeside {
    std::string taken;
    std::string saved;
  };
  std::vector<SavedBeside> SavedElsewhere;
  std::string KeptFile;
  // A page file that got its name but whose flush after it failed (the disk reported an error):
  // it is there, and the person is to check it. A page that its folder no longer took (made
  // read-only, gone) or had no room for (a full disk, a quota, a size limit), or a whole page
  // file or document that could be given no name in it (its file taken away each time it was
  // written, a rename that failed) or whose file its disk could not cut back, kept in the user's
  // temporary folder instead. Host paths.
  std::string CheckFile;
  std::string KeptInTemp;
  // KeptInTemp holds a file written whole in the folder that got no name there (else a page, or a
  // document whose file its disk could not cut back).
  bool KeptForNoName = false;
  // KeptFile, kept where it was written, holds every whole page of a document (KeptFilePages of
  // them) beside KeptInTemp, a copy of fewer pages or one whose name the disk did not make sure.
  bool KeptBesideCopy = false;
  int KeptFilePages = 0;
  // The page file names this job asked for: a page whose name an earlier page of the job took
  // (two pages in one second) takes a numbered name without a word.
  std::set<std::string> NamesAsked;
  // Whether saved page files go into Files: the entry and its "Office" key.
  int Entry = 0;
  // The flatbed's size from the scanner's ability record.
  std::uint16_t MaxScanWidth = 0;
  std::uint16_t MaxScanLength = 0;
  ScanSettings Settings;  // the page settings record of the running job
  BYTE Aborted = 0;
};

}  // namespace mervo
